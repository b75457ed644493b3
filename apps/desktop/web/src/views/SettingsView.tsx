import type { ScreenContext } from "../lib/screenContext";
import { ViewHeader } from "./ViewHeader";

export function SettingsView({ screen }: { screen: ScreenContext }) {
  void screen;
  return (
    <section className="view settings-view">
      <ViewHeader title="設定・プラン" />
    </section>
  );
}
