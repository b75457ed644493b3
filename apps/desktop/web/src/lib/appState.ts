import type { Attachment, RamViewerState, StagedFile } from "./appRecords";
import type {
  BlindQorIdDto,
  RendezvousSessionDto,
  ReverseInboxDto,
  SealedV2LinkDto,
  VaultSaveReportDto,
  ZeroFootprintStatusDto,
} from "./bridgeRecords";
import { defaultEdgeOrigin } from "./edgeConfig";

export type View = "send" | "receive" | "inbox" | "settings";
export type TransferMode = "one_time_link" | "rendezvous";
export type InboxMode = "manage" | "drop";
export type TtlMode = "dial" | "long";

/** The last uploaded link together with the expiry that its seal was made with. */
export interface SendResult {
  sealed: SealedV2LinkDto;
  ttlSecs: number;
}

/** Every piece of screen state; it lives in App, survives screen switches and is never written to disk. */
export interface AppState {
  view: View;
  sendMode: TransferMode;
  receiveMode: TransferMode;
  inboxMode: InboxMode;
  ttlMode: TtlMode;
  sendTtlSecs: number;
  burnOnReceive: boolean;
  viewOnlyNoSave: boolean;
  compressOffline: boolean;
  anonymizeFilename: boolean;
  sendPin: string;
  duressPin: string;
  memoText: string;
  attachments: readonly Attachment[];
  dragOver: boolean;
  busy: boolean;
  errorText: string | null;
  footprintStatus: ZeroFootprintStatusDto | null;
  sendResult: SendResult | null;
  panicBurned: boolean;
  sendReceipt: string | null;
  rendezvousSession: RendezvousSessionDto | null;
  rendezvousStatus: string | null;
  blindIdInput: string;
  blindIdResult: BlindQorIdDto | null;
  inboxLabel: string;
  ownInbox: ReverseInboxDto | null;
  partnerInboxKey: string;
  dropStatus: string | null;
  linkText: string;
  receivePin: string;
  rendezvousCodeInput: string;
  receiveBanner: string | null;
  shownText: string | null;
  canaryLeaseCount: number;
  burnReceipt: string | null;
  viewerState: RamViewerState | null;
  viewerBlurred: boolean;
  viewerSecondsLeft: number | null;
  stagedFiles: readonly StagedFile[];
  vaultMessage: string | null;
  vaultReport: VaultSaveReportDto | null;
  defaultVaultDir: string;
  tenantHash: string;
  endpointAdvancedOpen: boolean;
  edgeUrl: string;
  settingsMessage: string | null;
  shredPath: string;
  shredMessage: string | null;
}

/** The identifier that the blind-identifier field starts with. */
export const sampleBlindIdInput = "@partner.clinic-tokyo";

export function initialAppState(tenantHash: string): AppState {
  return {
    view: "send",
    sendMode: "one_time_link",
    receiveMode: "one_time_link",
    inboxMode: "manage",
    ttlMode: "dial",
    sendTtlSecs: 3600,
    burnOnReceive: true,
    viewOnlyNoSave: false,
    compressOffline: true,
    anonymizeFilename: false,
    sendPin: "",
    duressPin: "",
    memoText: "",
    attachments: [],
    dragOver: false,
    busy: false,
    errorText: null,
    footprintStatus: null,
    sendResult: null,
    panicBurned: false,
    sendReceipt: null,
    rendezvousSession: null,
    rendezvousStatus: null,
    blindIdInput: sampleBlindIdInput,
    blindIdResult: null,
    inboxLabel: "medical-referral-desk",
    ownInbox: null,
    partnerInboxKey: "",
    dropStatus: null,
    linkText: "",
    receivePin: "",
    rendezvousCodeInput: "",
    receiveBanner: null,
    shownText: null,
    canaryLeaseCount: 0,
    burnReceipt: null,
    viewerState: null,
    viewerBlurred: false,
    viewerSecondsLeft: null,
    stagedFiles: [],
    vaultMessage: null,
    vaultReport: null,
    defaultVaultDir: "",
    tenantHash,
    endpointAdvancedOpen: false,
    edgeUrl: defaultEdgeOrigin,
    settingsMessage: null,
    shredPath: "",
    shredMessage: null,
  };
}

export type StatePatch = Partial<AppState> | ((state: AppState) => Partial<AppState>);

export function applyPatch(state: AppState, patch: StatePatch): AppState {
  const changes = typeof patch === "function" ? patch(state) : patch;
  return { ...state, ...changes };
}

/** Choosing a screen in the sidebar: the error goes, everything else stays. */
export function navigationPatch(view: View): Partial<AppState> {
  return { view, errorText: null };
}
