import type { ScreenContext } from "../lib/screenContext";
import { SecurityTipsCard } from "../components/SecurityTipsCard";
import { sendSecurityTipsSummary } from "../lib/securityTips";
import { ViewHeader } from "./ViewHeader";

export function SendView({ screen }: { screen: ScreenContext }) {
  void screen;
  return (
    <section className="view send-view">
      <ViewHeader title="送信" subtitle="端末 RAM 内で耐量子分割鍵暗号化し、消滅後は国家機関でも 100% 復元不能にします" />
      <SecurityTipsCard summary={sendSecurityTipsSummary} />
    </section>
  );
}
