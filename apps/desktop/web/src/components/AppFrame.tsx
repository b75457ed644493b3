import type { ReactNode } from "react";
import type { View } from "../lib/appState";
import { ArrowIntoTrayIcon, InTrayIcon, PaperPlaneIcon, SlidersIcon } from "./NavIcons";

/** The attribute by which the desktop shell recognises the elements that start a window move. */
export const dragRegionAttribute = "data-qz-drag-region";
const dragRegion = { [dragRegionAttribute]: "" };

export const brandImagePath = "/brand/qor_zelvar_v1_obsidian_glass.png";

interface NavButtonProps {
  view: View;
  shownView: View;
  label: string;
  icon: ReactNode;
  onNavigate(view: View): void;
}

function NavButton({ view, shownView, label, icon, onNavigate }: NavButtonProps) {
  const active = view === shownView;
  return (
    <button
      type="button"
      className={active ? "nav-button active" : "nav-button"}
      aria-current={active ? "page" : undefined}
      onClick={() => onNavigate(view)}
    >
      {icon}
      <span>{label}</span>
    </button>
  );
}

export interface AppFrameProps {
  view: View;
  onNavigate(view: View): void;
  /** `localDbBytes` of the status record, 0 while there is none. */
  footprintBytes: number;
  errorText: string | null;
  children: ReactNode;
}

export function AppFrame({ view, onNavigate, footprintBytes, errorText, children }: AppFrameProps) {
  return (
    <div className="app-frame">
      <div className="window-drag-strip" {...dragRegion} />
      <aside className="sidebar" {...dragRegion}>
        <div className="brand" {...dragRegion}>
          <img src={brandImagePath} alt="Qor-Zelvar" width={28} height={28} draggable={false} {...dragRegion} />
          <span className="brand-name" {...dragRegion}>Qor-Zelvar</span>
        </div>
        <nav className="main-nav" aria-label="メインナビゲーション">
          <NavButton view="send" shownView={view} label="送信" icon={<PaperPlaneIcon />} onNavigate={onNavigate} />
          <NavButton view="receive" shownView={view} label="受信" icon={<ArrowIntoTrayIcon />}
            onNavigate={onNavigate} />
          <NavButton view="inbox" shownView={view} label="受取ポスト" icon={<InTrayIcon />} onNavigate={onNavigate} />
        </nav>
        <div className="sidebar-foot">
          <NavButton view="settings" shownView={view} label="設定・プラン" icon={<SlidersIcon />}
            onNavigate={onNavigate} />
          <p className="status-footnote">
            <span className="status-dot" aria-hidden="true" />
            <span>{`残存 ${footprintBytes} B · Wire v2 PQC`}</span>
          </p>
        </div>
      </aside>
      <main className="workspace">
        <div className="workspace-column">
          {children}
          {errorText !== null && (
            <div className="error-banner" role="alert">
              {errorText}
            </div>
          )}
        </div>
      </main>
    </div>
  );
}
