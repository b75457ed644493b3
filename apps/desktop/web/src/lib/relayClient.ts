// Every HTTP request the front end makes to the relay service and, through the pre-signed URLs it hands out,
// to the object store. Nothing is kept between calls: tokens and URLs live only inside the procedure using them.
import { bytesToBase64 } from "./base64";
import type {
  InboxSignedConsumeHeadersDto,
  RendezvousJoinBundleDto,
  SealedReverseInboxDropDto,
  SealedV2LinkDto,
} from "./bridgeRecords";
import type { FetchFn, HttpAnswer, HttpRequest } from "./deps";
import { trimUnicodeWhiteSpace } from "./text";

export const edgeOriginRefusedMessage = "Edge URL は https:// または localhost/127.0.0.1 のみ許可されます。";
export const inlineUploadTooLargeMessage =
  "直接ストレージ中継未設定のため 64 MB 超のペイロードは送信できません。";
export const downloadGoneMessage =
  "このリンクは既に完全消滅（期限満了・DL後消滅・または緊急抹消）しており、サーバー上にデータも鍵も一切存在しません（100%復元不能）。";
export const downloadUpgradeRequiredMessage =
  "このファイルを受け取るには最新版 Qor-Zelvar（v0.1.3以降）への無料アップデートが必要です。";
export const invalidUnsealProofMessage = "PIN が一致しないか、復号認証トークンの検証に失敗しました。";
export const noEnvelopeInAnswerMessage = "サーバーから暗号封筒を取得できませんでした。";
export const emptyEnvelopeMessage = "暗号封筒データが空のため復号を中断しました。";
export const missingLeaseTokenMessage = "ダウンロードリース確認トークンを取得できませんでした。";

/** The largest wire that the service takes inline when direct storage is not set up; exactly this much is allowed. */
export const inlineUploadLimitBytes = 67_108_864;

/** The ttl every rendezvous room is created with. */
export const rendezvousRoomTtlSecs = 300;

const loopbackHostNames = new Set(["127.0.0.1", "localhost"]);

/** Turns the endpoint text into an origin ("https://host[:port]", no trailing slash) or fails. */
export function normalizeEdgeOrigin(text: string): string {
  const url = new URL(trimUnicodeWhiteSpace(text));
  const allowed = url.protocol === "https:" || (url.protocol === "http:" && loopbackHostNames.has(url.hostname));
  if (!allowed) throw new Error(edgeOriginRefusedMessage);
  return url.origin;
}

/** The headers of every dispatching request: JSON plus the installation's tenant hash when there is one. */
export function buildDispatchHeaders(tenantHash: string): Record<string, string> {
  const headers: Record<string, string> = { "content-type": "application/json" };
  const trimmed = trimUnicodeWhiteSpace(tenantHash);
  if (trimmed.length > 0) headers["x-qor-tenant-hash"] = trimmed;
  return headers;
}

const wireV2Magic = [0x51, 0x4f, 0x52, 0x5a]; // "QORZ"
const wireV2Version = 2;

/** True for the version 2 binary wire; anything else is taken as the JSON text of a version 1 envelope. */
export function isBinaryWireV2(bytes: Uint8Array): boolean {
  if (bytes.length < 5) return false;
  return wireV2Magic.every((byte, index) => bytes[index] === byte) && bytes[4] === wireV2Version;
}

/** Where the requests go and who sends them; made afresh by each flow from the current settings. */
export interface RelayConnection {
  readonly fetchFn: FetchFn;
  readonly origin: string;
  readonly tenantHash: string;
}

/** Checks the endpoint text and binds it with the HTTP function; fails like `normalizeEdgeOrigin`. */
export function openRelayConnection(edgeUrl: string, tenantHash: string, fetchFn: FetchFn): RelayConnection {
  return { fetchFn, origin: normalizeEdgeOrigin(edgeUrl), tenantHash };
}

export function relayBurnUrl(origin: string, envelopeId: string): string {
  return `${origin}/v1/envelopes/${encodeURIComponent(envelopeId)}/burn`;
}

// ---- plumbing -------------------------------------------------------------------------------------------------

const jsonHeader = (): Record<string, string> => ({ "content-type": "application/json" });

type JsonObject = Record<string, unknown>;

function isJsonObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * Sends one request under its own time-out and lets `read` consume the answer before the timer is cleared, so
 * a body that stalls is cut off as well.
 */
async function exchange<T>(
  fetchFn: FetchFn,
  url: string,
  request: Omit<HttpRequest, "signal">,
  timeoutSecs: number,
  read: (answer: HttpAnswer) => Promise<T>,
): Promise<T> {
  const controller = new AbortController();
  const timer = setTimeout(
    () => controller.abort(new DOMException("The request timed out.", "TimeoutError")),
    timeoutSecs * 1000,
  );
  try {
    const answer = await fetchFn(url, { ...request, signal: controller.signal });
    return await read(answer);
  } finally {
    clearTimeout(timer);
  }
}

/** The service's error code from a refused answer: "UNKNOWN" when the body is no JSON or names none. */
async function readErrorCode(answer: HttpAnswer): Promise<string> {
  let body: unknown;
  try {
    body = await answer.json();
  } catch {
    body = {};
  }
  const code = isJsonObject(body) ? body.code : undefined;
  return code === undefined || code === null ? "UNKNOWN" : String(code);
}

async function failWithCode(answer: HttpAnswer, what: string): Promise<never> {
  const code = await readErrorCode(answer);
  throw new Error(`${what} (HTTP ${answer.status}: ${code})`);
}

function failWithStatus(answer: HttpAnswer, what: string): never {
  throw new Error(`${what} (HTTP ${answer.status})`);
}

/** A success answer read as JSON; a body that does not parse fails with the parser's own error. */
async function readJsonObject(answer: HttpAnswer): Promise<JsonObject> {
  const body = await answer.json();
  return isJsonObject(body) ? body : {};
}

function textOrNull(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

function trimmedHeader(answer: HttpAnswer, name: string): string | null {
  const value = answer.headers.get(name);
  return value === null ? null : trimUnicodeWhiteSpace(value);
}

/** The key shard the service may send along: `x-qor-server-shard`, or the older `x-qor-key-shard`. */
function shardFromHeaders(answer: HttpAnswer): string | null {
  return trimmedHeader(answer, "x-qor-server-shard") ?? trimmedHeader(answer, "x-qor-key-shard");
}

function nonEmptyOrNull(text: string | null): string | null {
  return text !== null && text.length > 0 ? text : null;
}

// ---- one-time link upload ------------------------------------------------------------------------------------

/** What the direct-upload registration hands out; lives only inside `uploadSealedEnvelope`. */
export type DirectUploadRegistration =
  | { readonly kind: "direct_storage_unavailable" }
  | {
      readonly kind: "registered";
      readonly uploadUrl: string;
      readonly requiredPutHeaders: Record<string, string> | null;
      readonly commitToken: unknown;
    };

function putHeadersFrom(value: unknown): Record<string, string> | null {
  if (!isJsonObject(value)) return null;
  return Object.fromEntries(Object.entries(value).map(([name, text]) => [name, String(text)]));
}

/** The link's policy and verifiers, which the service stores with the envelope however it is uploaded. */
function envelopePolicyFields(sealed: SealedV2LinkDto) {
  return {
    burnOnReceive: sealed.burnOnReceive,
    viewOnlyNoSave: sealed.viewOnlyNoSave,
    serverShardKsHex: sealed.serverShardKsHex,
    unsealVerifierHex: sealed.unsealVerifierHex,
    duressVerifierHex: sealed.duressVerifierHex,
    panicVerifierHex: sealed.panicVerifierHex,
  };
}

/** Registers a direct upload of `wireLength` bytes; a 503 means the service has no direct storage. */
export async function relayInitDirectUpload(
  relay: RelayConnection,
  sealed: SealedV2LinkDto,
  wireLength: number,
  ttlSecs: number,
): Promise<DirectUploadRegistration> {
  const body = {
    envelopeId: sealed.envelopeIdHex,
    expectedBytes: wireLength,
    expectedSha256: sealed.ciphertextSha256Hex,
    ttlSecs,
    requireHoldAssertion: true,
    strictWriteOncePut: true,
    ...envelopePolicyFields(sealed),
  };
  const request = { method: "POST", headers: buildDispatchHeaders(relay.tenantHash), body: JSON.stringify(body) };
  return exchange(relay.fetchFn, `${relay.origin}/v1/envelopes/direct/init`, request, 15, async (answer) => {
    if (answer.status === 503) return { kind: "direct_storage_unavailable" } as const;
    if (!answer.ok) return failWithCode(answer, "アップロード初期化失敗");
    const json = await readJsonObject(answer);
    return {
      kind: "registered",
      uploadUrl: String(json.uploadUrl),
      requiredPutHeaders: putHeadersFrom(json.requiredPutHeaders),
      commitToken: json.commitToken,
    } as const;
  });
}

/** Uploads the whole wire inside the registration; yields the service's audit receipt. */
export async function relayUploadInline(
  relay: RelayConnection,
  sealed: SealedV2LinkDto,
  ttlSecs: number,
): Promise<unknown> {
  const body = {
    envelopeId: sealed.envelopeIdHex,
    envelopeWireB64: sealed.wireBytesB64,
    ttlSecs,
    requireHoldAssertion: true,
    ...envelopePolicyFields(sealed),
  };
  const request = { method: "POST", headers: buildDispatchHeaders(relay.tenantHash), body: JSON.stringify(body) };
  return exchange(relay.fetchFn, `${relay.origin}/v1/envelopes`, request, 30, async (answer) => {
    if (!answer.ok) return failWithCode(answer, "Edge Relay 送信失敗");
    return (await readJsonObject(answer)).auditReceipt;
  });
}

/** PUTs the wire to the pre-signed URL with exactly the headers the registration asked for. */
export async function relayPutDirectUpload(
  fetchFn: FetchFn,
  uploadUrl: string,
  requiredPutHeaders: Record<string, string> | null,
  wire: Uint8Array,
): Promise<void> {
  const headers = requiredPutHeaders
    ? { ...requiredPutHeaders }
    : { "content-type": "application/octet-stream", "cache-control": "no-store" };
  const request = { method: "PUT", headers, body: wire.slice() };
  await exchange(fetchFn, uploadUrl, request, 120, async (answer) => {
    if (!answer.ok) failWithStatus(answer, "暗号化ストレージ直接アップロード失敗");
  });
}

/** Confirms a direct upload; yields the service's audit receipt. */
export async function relayCommitDirectUpload(
  relay: RelayConnection,
  envelopeId: string,
  commitToken: unknown,
): Promise<unknown> {
  const request = { method: "POST", headers: jsonHeader(), body: JSON.stringify({ envelopeId, commitToken }) };
  return exchange(relay.fetchFn, `${relay.origin}/v1/envelopes/direct/commit`, request, 15, async (answer) => {
    if (!answer.ok) failWithStatus(answer, "アップロード確定検証失敗");
    return (await readJsonObject(answer)).auditReceipt;
  });
}

/**
 * Hands a sealed one-time link to the service: direct upload to storage when it is set up, inline otherwise.
 * Yields the audit receipt, which may be absent.
 */
export async function uploadSealedEnvelope(
  relay: RelayConnection,
  sealed: SealedV2LinkDto,
  wire: Uint8Array,
  ttlSecs: number,
): Promise<unknown> {
  const registration = await relayInitDirectUpload(relay, sealed, wire.length, ttlSecs);
  if (registration.kind === "direct_storage_unavailable") {
    if (wire.length > inlineUploadLimitBytes) throw new Error(inlineUploadTooLargeMessage);
    return relayUploadInline(relay, sealed, ttlSecs);
  }
  await relayPutDirectUpload(relay.fetchFn, registration.uploadUrl, registration.requiredPutHeaders, wire);
  return relayCommitDirectUpload(relay, sealed.envelopeIdHex, registration.commitToken);
}

/** Emergency destruction of a sent envelope; an envelope that is already gone (410) counts as destroyed. */
export async function relayPanicBurn(
  relay: RelayConnection,
  envelopeIdHex: string,
  panicBurnTokenHex: string,
): Promise<void> {
  const body = JSON.stringify({ panicTokenHex: panicBurnTokenHex, panicBurnToken: panicBurnTokenHex });
  const url = `${relay.origin}/v1/envelopes/${encodeURIComponent(envelopeIdHex)}/panic-burn`;
  await exchange(relay.fetchFn, url, { method: "POST", headers: jsonHeader(), body }, 10, async (answer) => {
    if (!answer.ok && answer.status !== 410) await failWithCode(answer, "緊急消滅リクエスト失敗");
  });
}

// ---- one-time link download ----------------------------------------------------------------------------------

/** A downloaded envelope with its lease. `envelopeText` is base64 of the wire when `isBinaryV2`, else v1 JSON. */
export interface DownloadedEnvelope {
  readonly envelopeText: string;
  readonly isBinaryV2: boolean;
  readonly leaseToken: string;
  readonly serverShardKsHex: string | null;
  readonly priorIncompleteLeases: number;
}

/** Fetches the ciphertext from the object store's pre-signed URL. */
export async function relayFetchDirectDownload(fetchFn: FetchFn, url: string): Promise<Uint8Array> {
  return exchange(fetchFn, url, { method: "GET" }, 120, async (answer) => {
    if (!answer.ok) failWithStatus(answer, "直接ダウンロード失敗");
    return new Uint8Array(await answer.arrayBuffer());
  });
}

function leaseCountFromHeaders(answer: HttpAnswer): number {
  const text =
    answer.headers.get("x-qor-incomplete-leases") ?? answer.headers.get("x-qor-prior-incomplete-leases") ?? "0";
  const count = Number(text);
  return Number.isFinite(count) ? count : 0;
}

interface EnvelopeText {
  text: string;
  isBinaryV2: boolean;
}

/** Downloaded bytes as the unseal command takes them; the buffer is zero-filled once converted. */
function envelopeTextFromBytes(bytes: Uint8Array): EnvelopeText {
  try {
    if (isBinaryWireV2(bytes)) return { text: bytesToBase64(bytes), isBinaryV2: true };
    return { text: new TextDecoder("utf-8", { fatal: true }).decode(bytes), isBinaryV2: false };
  } finally {
    bytes.fill(0);
  }
}

/** Asks for the envelope with the unseal proof; the service answers with the bytes or with JSON that points to them. */
export async function relayRequestDownload(
  relay: RelayConnection,
  envelopeId: string,
  unsealProof: string,
): Promise<DownloadedEnvelope> {
  const url = `${relay.origin}/v1/envelopes/${encodeURIComponent(envelopeId)}/download`;
  const headers = {
    "x-qor-hold-ms": "1550",
    "x-qor-auth-proof": unsealProof,
    "x-qor-krob": "1",
    accept: "application/octet-stream, application/json",
  };
  const answered = await exchange(relay.fetchFn, url, { method: "POST", headers }, 60, async (answer) => {
    if (answer.status === 410) throw new Error(downloadGoneMessage);
    if (answer.status === 426) throw new Error(downloadUpgradeRequiredMessage);
    if (!answer.ok) {
      const code = await readErrorCode(answer);
      if (code === "INVALID_UNSEAL_PROOF") throw new Error(invalidUnsealProofMessage);
      throw new Error(`サーバー受取拒否 (HTTP ${answer.status}: ${code})`);
    }
    const fromHeaders = {
      leaseToken: trimmedHeader(answer, "x-qor-lease-token") ?? "",
      serverShardKsHex: shardFromHeaders(answer),
      priorIncompleteLeases: leaseCountFromHeaders(answer),
    };
    const contentType = (answer.headers.get("content-type") ?? "").toLowerCase();
    if (contentType.includes("application/octet-stream")) {
      return { ...fromHeaders, bytes: new Uint8Array(await answer.arrayBuffer()), json: null };
    }
    return { ...fromHeaders, bytes: null, json: await readJsonObject(answer) };
  });

  let { leaseToken, serverShardKsHex, priorIncompleteLeases } = answered;
  let envelope: EnvelopeText;
  if (answered.bytes !== null) {
    envelope = envelopeTextFromBytes(answered.bytes);
  } else {
    const json: JsonObject = answered.json ?? {};
    const bodyLease = textOrNull(json.leaseToken);
    if (leaseToken.length === 0 && bodyLease !== null) leaseToken = trimUnicodeWhiteSpace(bodyLease);
    const bodyShard = textOrNull(json.serverShardKsHex);
    if (nonEmptyOrNull(serverShardKsHex) === null && bodyShard !== null) {
      serverShardKsHex = trimUnicodeWhiteSpace(bodyShard);
    }
    if (typeof json.priorIncompleteLeases === "number" && json.priorIncompleteLeases > priorIncompleteLeases) {
      priorIncompleteLeases = json.priorIncompleteLeases;
    }
    envelope = await envelopeFromJsonAnswer(relay.fetchFn, json);
  }

  if (envelope.text.length === 0) throw new Error(emptyEnvelopeMessage);
  if (leaseToken.length === 0) throw new Error(missingLeaseTokenMessage);
  return {
    envelopeText: envelope.text,
    isBinaryV2: envelope.isBinaryV2,
    leaseToken,
    serverShardKsHex: nonEmptyOrNull(serverShardKsHex),
    priorIncompleteLeases,
  };
}

async function envelopeFromJsonAnswer(fetchFn: FetchFn, json: JsonObject): Promise<EnvelopeText> {
  const directUrl = textOrNull(json.directDownloadUrl) ?? textOrNull(json.r2DirectDownloadUrl);
  if (directUrl !== null) {
    normalizeEdgeOrigin(directUrl);
    const bytes = await relayFetchDirectDownload(fetchFn, directUrl);
    const expected = json.ciphertextBytes;
    if (typeof expected === "number" && expected > 0 && bytes.length !== expected) {
      const actual = bytes.length;
      bytes.fill(0);
      throw new Error(`暗号文ダウンロードサイズが不一致のため中断しました (期待=${expected} B / 実際=${actual} B)`);
    }
    return envelopeTextFromBytes(bytes);
  }
  const wireB64 = textOrNull(json.envelopeWireB64);
  if (wireB64 !== null) return { text: wireB64, isBinaryV2: true };
  const envelopeJson = textOrNull(json.envelopeJson);
  if (envelopeJson !== null) return { text: envelopeJson, isBinaryV2: false };
  throw new Error(noEnvelopeInAnswerMessage);
}

// ---- burn after receiving ------------------------------------------------------------------------------------

export interface BurnRetryOptions {
  fetchFn: FetchFn;
  burnUrl: string;
  leaseToken: string;
  /** Default 3, at least 1. */
  maxAttempts?: number;
  /** Default 400, at least 0. */
  baseDelayMs?: number;
  sleepFn?: (ms: number) => Promise<void>;
}

export interface BurnOutcome {
  readonly burned: boolean;
  readonly retainedUntilExpiry: boolean;
  readonly serverShardKsHex: string | null;
  readonly auditReceipt: unknown;
}

const burnFailurePrefix = "サーバー消滅・鍵交換に失敗";

class BurnRefused extends Error {
  constructor(
    readonly status: number,
    code: string,
  ) {
    super(`${burnFailurePrefix} (HTTP ${status}: ${code})`);
  }
}

/** Client errors other than 429 will not change on a retry; everything else (5xx, no answer at all) may. */
function burnFailureIsFinal(failure: unknown): boolean {
  return failure instanceof BurnRefused && failure.message.startsWith(`${burnFailurePrefix} (HTTP 4`) && failure.status !== 429;
}

async function burnOnce(fetchFn: FetchFn, burnUrl: string, leaseToken: string): Promise<BurnOutcome> {
  const headers = { "x-qor-lease-token": leaseToken, "x-qor-krob": "1" };
  return exchange(fetchFn, burnUrl, { method: "POST", headers }, 15, async (answer) => {
    if (!answer.ok) throw new BurnRefused(answer.status, await readErrorCode(answer));
    let body: JsonObject;
    try {
      body = await readJsonObject(answer);
    } catch {
      body = {};
    }
    const bodyShard = textOrNull(body.serverShardKsHex);
    const trimmedBodyShard = bodyShard === null ? "" : trimUnicodeWhiteSpace(bodyShard);
    return {
      burned: body.burned !== false,
      retainedUntilExpiry: Boolean(body.retainedUntilExpiry),
      serverShardKsHex: trimmedBodyShard.length > 0 ? trimmedBodyShard : nonEmptyOrNull(shardFromHeaders(answer)),
      auditReceipt: body.auditReceipt,
    };
  });
}

const sleepWithTimer = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Burns the downloaded envelope, retrying throttling, server errors and lost answers. */
export async function burnWithRetry(options: BurnRetryOptions): Promise<BurnOutcome> {
  const maxAttempts = Math.max(1, options.maxAttempts ?? 3);
  const baseDelayMs = Math.max(0, options.baseDelayMs ?? 400);
  const sleep = options.sleepFn ?? sleepWithTimer;
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await burnOnce(options.fetchFn, options.burnUrl, options.leaseToken);
    } catch (failure) {
      if (attempt >= maxAttempts || burnFailureIsFinal(failure)) throw failure;
    }
    await sleep(attempt === 1 ? baseDelayMs : baseDelayMs * 3);
  }
}

// ---- rendezvous rooms ----------------------------------------------------------------------------------------

export interface RoomReceiverBundle {
  readonly mlKemEkB64: string;
  readonly x25519PkB64: string;
  readonly authMacB64: string;
}

export interface RoomSnapshot {
  /** "receiver_joined", "sealed_ready", "destroyed", "burned"; anything else means not ready yet. */
  readonly stage: string;
  readonly receiverBundle: RoomReceiverBundle | null;
}

/** Who asks: the sender fails on a refusal, the receiver's polling just stops (null). */
export type RoomAsker = "sender" | "receiver";

function receiverBundleFrom(value: unknown): RoomReceiverBundle | null {
  if (!isJsonObject(value)) return null;
  return {
    mlKemEkB64: String(value.mlKemEkB64 ?? ""),
    x25519PkB64: String(value.x25519PkB64 ?? ""),
    authMacB64: String(value.authMacB64 ?? ""),
  };
}

export async function relayCreateRoom(relay: RelayConnection, roomId: string): Promise<void> {
  const body = JSON.stringify({ roomId, ttlSecs: rendezvousRoomTtlSecs });
  const request = { method: "POST", headers: buildDispatchHeaders(relay.tenantHash), body };
  await exchange(relay.fetchFn, `${relay.origin}/v1/rendezvous/rooms`, request, 8, async (answer) => {
    if (!answer.ok) failWithStatus(answer, "ランデブールーム作成失敗");
  });
}

/** Reads a room's stage. For the receiver a refused answer yields null; a lost answer fails for both. */
export async function relayGetRoom(relay: RelayConnection, roomId: string, asker: RoomAsker): Promise<RoomSnapshot | null> {
  const timeoutSecs = asker === "sender" ? 8 : 5;
  const url = `${relay.origin}/v1/rendezvous/rooms/${roomId}`;
  return exchange(relay.fetchFn, url, { method: "GET" }, timeoutSecs, async (answer) => {
    if (!answer.ok) {
      if (asker === "receiver") return null;
      failWithStatus(answer, "ルーム照会エラー");
    }
    const json = await readJsonObject(answer);
    return { stage: typeof json.stage === "string" ? json.stage : "", receiverBundle: receiverBundleFrom(json.receiverBundle) };
  });
}

/** Tells the service the sender gave up on the room; the answer is not read. */
export async function relayRejectRoom(relay: RelayConnection, roomId: string): Promise<void> {
  await exchange(relay.fetchFn, `${relay.origin}/v1/rendezvous/rooms/${roomId}/reject`, { method: "POST" }, 5, async () => {});
}

export async function relaySealRoom(relay: RelayConnection, roomId: string, envelopeJson: string): Promise<void> {
  const request = { method: "POST", headers: buildDispatchHeaders(relay.tenantHash), body: JSON.stringify({ envelopeJson }) };
  await exchange(relay.fetchFn, `${relay.origin}/v1/rendezvous/rooms/${roomId}/seal`, request, 15, async (answer) => {
    if (!answer.ok) failWithStatus(answer, "PQC 送信失敗");
  });
}

/** Registers the receiver's public keys in the room; the code itself never leaves the program. */
export async function relayJoinRoom(
  relay: RelayConnection,
  bundle: Pick<RendezvousJoinBundleDto, "roomId" | "mlKemEkB64" | "x25519PkB64" | "authMacB64">,
): Promise<void> {
  const body = JSON.stringify({
    mlKemEkB64: bundle.mlKemEkB64,
    x25519PkB64: bundle.x25519PkB64,
    authMacB64: bundle.authMacB64,
  });
  const url = `${relay.origin}/v1/rendezvous/rooms/${bundle.roomId}/join`;
  await exchange(relay.fetchFn, url, { method: "POST", headers: jsonHeader(), body }, 8, async (answer) => {
    if (!answer.ok) failWithStatus(answer, "ランデブー参加失敗");
  });
}

/** Takes the sealed envelope out of the room; yields its JSON text (empty when the answer holds none). */
export async function relayConsumeRoom(relay: RelayConnection, roomId: string): Promise<string> {
  const url = `${relay.origin}/v1/rendezvous/rooms/${roomId}/consume`;
  return exchange(relay.fetchFn, url, { method: "POST" }, 10, async (answer) => {
    if (!answer.ok) failWithStatus(answer, "ランデブー消費エラー");
    return textOrNull((await readJsonObject(answer)).envelopeJson) ?? "";
  });
}

// ---- reverse inbox -------------------------------------------------------------------------------------------

export interface InboxDrop {
  readonly envelopeWireB64: string | null;
  readonly envelopeJson: string | null;
}

export async function relayDropToInbox(
  relay: RelayConnection,
  drop: Pick<SealedReverseInboxDropDto, "inboxId" | "envelopeJson" | "ttlSecs">,
): Promise<void> {
  const body = JSON.stringify({ envelopeJson: drop.envelopeJson, ttlSecs: drop.ttlSecs });
  const url = `${relay.origin}/v1/inboxes/${encodeURIComponent(drop.inboxId)}/drops`;
  await exchange(relay.fetchFn, url, { method: "POST", headers: jsonHeader(), body }, 30, async (answer) => {
    if (!answer.ok) await failWithCode(answer, "受取ポスト投函失敗");
  });
}

/** Collects the drops of the own inbox; signed inboxes ("ed25519_…") prove ownership with the signed headers. */
export async function relayConsumeInbox(
  relay: RelayConnection,
  inboxId: string,
  signed: Pick<InboxSignedConsumeHeadersDto, "timestampUnix" | "signatureHex"> | null,
): Promise<InboxDrop[]> {
  const request: Omit<HttpRequest, "signal"> = { method: "POST" };
  if (inboxId.startsWith("ed25519_") && signed !== null) {
    request.headers = {
      "x-qor-inbox-timestamp": String(signed.timestampUnix),
      "x-qor-inbox-signature": signed.signatureHex,
    };
  }
  const url = `${relay.origin}/v1/inboxes/${encodeURIComponent(inboxId)}/consume`;
  return exchange(relay.fetchFn, url, request, 10, async (answer) => {
    if (!answer.ok) failWithStatus(answer, "受取ポスト回収失敗");
    const drops = (await readJsonObject(answer)).drops;
    if (!Array.isArray(drops)) return [];
    return drops.map((entry: unknown) => ({
      envelopeWireB64: isJsonObject(entry) ? textOrNull(entry.envelopeWireB64) : null,
      envelopeJson: isJsonObject(entry) ? textOrNull(entry.envelopeJson) : null,
    }));
  });
}
