// Front-end records that hold file contents in memory. Every `bytes` buffer is owned by the record that holds it.

/** A file the user attached, read wholly into memory; `name` is as the web view reports it, never cleaned. */
export interface Attachment {
  name: string;
  mimeType: string;
  bytes: Uint8Array;
}

/** What a seal command receives: a buffer of its own, never shared with an attachment. */
export interface DispatchPayload {
  bytes: Uint8Array;
  mimeType: string;
  fileName: string | null;
}

/** A decrypted file waiting to be saved; `fileName` is always the result of `sanitizeFileName`. */
export interface StagedFile {
  fileName: string;
  mimeType: string;
  bytes: Uint8Array;
}

export type ViewerItemKind = "pdf" | "image" | "text" | "unsupported";

export interface ViewerItem {
  kind: ViewerItemKind;
  fileName: string;
  mimeType: string;
  bytes: Uint8Array;
  textPreview: string | null;
  objectUrl: string | null;
}

export interface RamViewerState {
  /** The envelope's expiry in Unix seconds; 0 or less means none. */
  expiresAtUnix: number;
  items: ViewerItem[];
  activeIndex: number;
  watermarkLabel: string;
}

/** A file as the bridge wrappers take and give it: raw bytes, encoded only at the bridge. */
export interface BridgeFile {
  fileName: string;
  mimeType: string;
  bytes: Uint8Array;
}
