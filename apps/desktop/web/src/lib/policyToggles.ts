import type { AppState } from "./appState";

export type PolicyFlag = "burnOnReceive" | "viewOnlyNoSave" | "compressOffline" | "anonymizeFilename";

/** What a toggle and its tooltip say in one state. */
export interface PolicyToggleTexts {
  label: string;
  title: string;
  body: string;
  note: string | null;
}

export interface PolicyToggle {
  flag: PolicyFlag;
  tooltipId: string;
  helpMark: boolean;
  bubbleAlignedRight: boolean;
  on: PolicyToggleTexts;
  off: PolicyToggleTexts;
}

/** The one-time link's dispatch toggles, in the order the send screen shows them. */
export const policyToggles: readonly PolicyToggle[] = [
  {
    flag: "burnOnReceive",
    tooltipId: "tip-burn-on-dl",
    helpMark: true,
    bubbleAlignedRight: false,
    on: {
      label: "DL後に即消滅: オン",
      title: "1回受信された瞬間に、クラウド上から完全消滅（1対1向け・推奨）",
      body: "相手が1回ダウンロード（復号）を完了した瞬間に、中継サーバー上の暗号データと鍵シャード（ks）が跡形もなく抹消され、同じURLからは2人目以降誰も開けなくなります。",
      note: "※ 相手がご自身のPC内の安全なフォルダや内蔵・外部ストレージへ保存したファイル自体が消えるわけではありません（保存自体も禁止したい場合のみ隣の「PC保存禁止」をオン）。",
    },
    off: {
      label: "DL後消滅: オフ（期限まで保持）",
      title: "必須の時限消滅まで、複数回ダウンロード可能（チーム共有向け）",
      body: "最初の1人が受け取った後もすぐには消えず、上で選んだ「時限消滅（必須）」の期限が来るまで複数メンバーが同じURLから受け取れます。",
      note: "※ 期限到達と同時にクラウド上のデータ・鍵・履歴は100%復元不能に完全消滅します。",
    },
  },
  {
    flag: "viewOnlyNoSave",
    tooltipId: "tip-view-only",
    helpMark: true,
    bubbleAlignedRight: true,
    on: {
      label: "PC保存禁止（RAM閲覧）: オン",
      title: "相手PCへのファイル保存を禁止し、メモリ内のみで閲覧",
      body: "ダウンロードやローカル書込・画面キャプチャを防ぎ、閉じるとRAMから0x00消去します（閲覧中は消えず、背面化で一時ぼかしロック）。",
      note: null,
    },
    off: {
      label: "PC保存禁止: オフ",
      title: "標準：相手のPC内の安全なフォルダ・内蔵／外部ストレージへの保存を許可",
      body: "標準設定です。受信者は無防備なDownloadsフォルダやゴミ箱を経由せず、ご自身のPC内の安全なフォルダや内蔵・外部ストレージ（外付けSSD・USB・暗号化ドライブ等）を選んで直接保存できます。",
      note: null,
    },
  },
  {
    flag: "compressOffline",
    tooltipId: "tip-compress",
    helpMark: false,
    bubbleAlignedRight: true,
    on: {
      label: "自動圧縮: オン",
      title: "端末RAM内・オフライン前処理圧縮",
      body: "暗号化の前にあなたの端末メモリ内でのみGzip圧縮し、サーバーへ送る暗号化容量を削減します。",
      note: null,
    },
    off: {
      label: "無圧縮（長秘匿）",
      title: "端末RAM内・オフライン前処理圧縮",
      body: "圧縮率からの元データ長推測（CRIME/BREACH系サイドチャネル）を完全に断つため、無圧縮・4 KB境界パディングで暗号化します。",
      note: null,
    },
  },
  {
    flag: "anonymizeFilename",
    tooltipId: "tip-anon-name",
    helpMark: false,
    bubbleAlignedRight: false,
    on: {
      label: "ファイル名匿名化: オン",
      title: "受信時の表示ファイル名を匿名化",
      body: "元のファイル名に含まれる案件名や患者名を受信側のOS履歴・ログ等に残したくない場合、安全な連番名へ置換して封入します。",
      note: null,
    },
    off: {
      label: "元ファイル名を維持",
      title: "受信時の表示ファイル名を匿名化",
      body: "元のファイル名に含まれる案件名や患者名を受信側のOS履歴・ログ等に残したくない場合、安全な連番名へ置換して封入します。",
      note: null,
    },
  },
];

export function policyToggleTexts(toggle: PolicyToggle, state: Pick<AppState, PolicyFlag>): PolicyToggleTexts {
  return state[toggle.flag] ? toggle.on : toggle.off;
}

/** A press flips the one flag. */
export function flipPolicyFlag(flag: PolicyFlag): (state: AppState) => Partial<AppState> {
  return (state) => ({ [flag]: !state[flag] });
}
