import type { ScreenContext } from "../lib/screenContext";
import { ViewHeader } from "./ViewHeader";

export function InboxView({ screen }: { screen: ScreenContext }) {
  void screen;
  return (
    <section className="view inbox-view">
      <ViewHeader
        title="受取ポスト"
        subtitle="外部の取引先・医療機関から安全にファイルを受け取る Ed25519 所有者署名付きポスト（発行／暗号化投函・永久 ¥0）"
      />
    </section>
  );
}
