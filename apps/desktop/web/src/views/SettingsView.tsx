import type { ScreenContext } from "../lib/screenContext";
import {
  choosePreset,
  edgeEndpointPresets,
  endpointCaption,
  pickDefaultVaultDir,
  pickFileToShred,
  presetIsActive,
  saveDefaultVaultDir,
  shownEdgePresets,
  shredLocalFile,
  toggleEndpointAdvanced,
} from "../lib/settingsFlows";
import { trimmedOrNull } from "../lib/text";
import "../styles/settings.css";
import { ViewHeader } from "./ViewHeader";

const presets = shownEdgePresets(edgeEndpointPresets, import.meta.env.DEV);

function EndpointSection({ screen }: { screen: ScreenContext }) {
  const { edgeUrl, endpointAdvancedOpen } = screen.state;
  return (
    <section className="settings-section" aria-labelledby="settings-endpoint-heading">
      <h2 id="settings-endpoint-heading" className="settings-heading">
        接続先
      </h2>
      <div className="card settings-card">
        <div className="endpoint-bar">
          <span className="endpoint-dot" aria-hidden="true" />
          <div className="endpoint-text">
            <p className="endpoint-title">保護されたゼロ知識中継基盤に接続中</p>
            <p className="endpoint-caption">{endpointCaption(edgeUrl)}</p>
          </div>
          <button
            type="button"
            className="settings-button"
            aria-expanded={endpointAdvancedOpen}
            aria-controls="endpoint-advanced"
            onClick={() => toggleEndpointAdvanced(screen)}
          >
            {endpointAdvancedOpen ? "詳細を閉じる" : "上級者向け設定"}
          </button>
        </div>
        {endpointAdvancedOpen && (
          <div id="endpoint-advanced" className="endpoint-advanced">
            <div className="endpoint-presets">
              {presets.map((preset) => {
                const active = presetIsActive(preset, edgeUrl);
                return (
                  <button
                    key={preset.id}
                    type="button"
                    className={active ? "endpoint-pill active" : "endpoint-pill"}
                    aria-pressed={active}
                    onClick={() => choosePreset(screen, preset)}
                  >
                    {preset.label}
                  </button>
                );
              })}
            </div>
            <label className="settings-field">
              <span className="settings-field-label">Edge 中継サーバー（情シス・管理者用）</span>
              <input
                type="text"
                value={edgeUrl}
                spellCheck={false}
                autoComplete="off"
                onChange={(event) => screen.patchState({ edgeUrl: event.target.value })}
              />
            </label>
          </div>
        )}
      </div>
    </section>
  );
}

function VaultFolderSection({ screen }: { screen: ScreenContext }) {
  const { defaultVaultDir, settingsMessage } = screen.state;
  return (
    <section className="settings-section" aria-labelledby="settings-vault-heading">
      <h2 id="settings-vault-heading" className="settings-heading">
        既定の保存先フォルダ（PC内の安全なフォルダ ／ 内蔵・外部ストレージ · Downloads 非経由）
      </h2>
      <div className="card settings-card">
        <div className="settings-row">
          <input
            type="text"
            className="settings-path"
            aria-label="既定の保存先フォルダ"
            placeholder="/Users/.../SecureDocs または /Volumes/ExternalSSD/..."
            value={defaultVaultDir}
            spellCheck={false}
            autoComplete="off"
            onChange={(event) => screen.patchState({ defaultVaultDir: event.target.value })}
          />
          <button type="button" className="settings-button" onClick={() => void pickDefaultVaultDir(screen)}>
            フォルダを選択
          </button>
          <button type="button" className="settings-button primary" onClick={() => void saveDefaultVaultDir(screen)}>
            保存
          </button>
        </div>
        <p className="settings-note">
          よく使う PC 内の安全な管理フォルダや外付け SSD・USB・暗号化ドライブ（Vault 等）を指定しておくと、受信時にワンクリックで平文を{" "}
          <code>~/Downloads</code> に残さず直接保存できます。
        </p>
      </div>
      {settingsMessage !== null && (
        <div className="info-banner settings-info" role="status">
          {settingsMessage}
        </div>
      )}
    </section>
  );
}

function ShredSection({ screen }: { screen: ScreenContext }) {
  const { busy, shredPath, shredMessage } = screen.state;
  return (
    <section className="settings-section" aria-labelledby="settings-shred-heading">
      <h2 id="settings-shred-heading" className="settings-heading">
        ローカル元ファイルの完全消滅（ゴミ箱不使用 · CSPRNG上書き＋直接 unlink）
      </h2>
      <div className="card settings-card">
        <div className="settings-row">
          <input
            type="text"
            className="settings-path"
            placeholder="「ファイルを選択」から消去したい元ファイルを選択"
            value={shredPath}
            spellCheck={false}
            autoComplete="off"
            onChange={(event) => screen.patchState({ shredPath: event.target.value })}
          />
          <button
            type="button"
            className="settings-button"
            disabled={busy}
            onClick={() => void pickFileToShred(screen)}
          >
            ファイルを選択
          </button>
          <button
            type="button"
            className="settings-button danger"
            disabled={busy || trimmedOrNull(shredPath) === null}
            onClick={() => void shredLocalFile(screen)}
          >
            完全消滅
          </button>
        </div>
        {shredMessage !== null && (
          <p className="shred-message" role="status">
            {shredMessage}
          </p>
        )}
      </div>
    </section>
  );
}

export function SettingsView({ screen }: { screen: ScreenContext }) {
  return (
    <section className="view settings-view">
      <ViewHeader title="設定・プラン" />
      <EndpointSection screen={screen} />
      <VaultFolderSection screen={screen} />
      <ShredSection screen={screen} />
    </section>
  );
}
