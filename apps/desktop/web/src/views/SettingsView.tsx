import { ViewHeader } from "./ViewHeader";

export function SettingsView() {
  return (
    <section className="view settings-view">
      <ViewHeader title="設定・プラン" />
    </section>
  );
}
