// The reverse inbox: the owner issues an inbox key on the device and later collects every drop with a
// signature; anyone holding such a key seals a payload for it and drops it at the service.
import type { BridgeFile, DispatchPayload } from "./appRecords";
import type { ReverseInboxDto } from "./bridgeRecords";
import { copyReceivedFile, decodeStrictUtf8, groupDigits, zeroFillFiles } from "./receivedPayloads";
import { openRelayConnection, relayConsumeInbox, relayDropToInbox, type InboxDrop } from "./relayClient";
import type { ScreenContext } from "./screenContext";
import type { ComposerSteps } from "./sendFlows";
import { trimUnicodeWhiteSpace } from "./text";
import { stageDecryptedFiles } from "./vaultStaging";

export const inboxKeyPrefix = "qorzelvar://inbox#inbox=";
/** Inbox ids that this program issues; only these are collected with a signature. */
export const signedInboxIdPrefix = "ed25519_";

export const missingPartnerKeyMessage =
  "相手から共有された受取専用ポストキー（qorzelvar://inbox#inbox=...）を入力してください。";
export const emptyInboxBanner = "ポスト内に未回収ファイルはありません（サーバー残存 0 B）。";

/** The text handed to partners: the whole hand-over of an inbox, no service call involved. */
export function reverseInboxKeyText(inbox: Pick<ReverseInboxDto, "fragmentToken">): string {
  return `${inboxKeyPrefix}${inbox.fragmentToken}`;
}

export function dropCompletedStatus(inboxId: string, ciphertextBytes: number): string {
  const shownId = Array.from(inboxId).slice(0, 16).join("");
  return `相手の受取専用ポスト（${shownId}…）へ ML-KEM-1024 暗号化投函を完了しました（${groupDigits(ciphertextBytes)} B · アカウント不要・¥0）。`;
}

export function collectedBanner(dropCount: number): string {
  return `${dropCount} 件の暗号投函を Ed25519 署名検証のうえ RAM 内へ復号回収し、サーバーから完全抹消しました（下の保存パネルからPC内の安全なフォルダや内蔵・外部ストレージへ保存できます）。`;
}

export type InboxContext = Pick<ScreenContext, "state" | "patchState" | "runAction" | "deps" | "bridge">;
export type InboxCollectContext = InboxContext & Pick<ScreenContext, "stagedRef">;

/**
 * Makes a fresh inbox with the send screen's current expiry. It replaces the earlier inbox and its key fragment,
 * so only the last issued inbox can be collected.
 */
export async function issueReverseInboxKey(screen: InboxContext): Promise<void> {
  const { inboxLabel, sendTtlSecs } = screen.state;
  await screen.runAction(false, async () => {
    const inbox = await screen.bridge.createReverseInboxToken(inboxLabel, sendTtlSecs);
    screen.patchState({ ownInbox: inbox });
  });
}

/** Seals the composed payload for a partner's inbox key and drops it at the service. */
export async function dropToReverseInbox(screen: InboxContext, composer: ComposerSteps): Promise<void> {
  const { partnerInboxKey, compressOffline, edgeUrl, tenantHash } = screen.state;
  await screen.runAction(true, async () => {
    screen.patchState({ dropStatus: null });
    let payload: DispatchPayload | null = null;
    try {
      if (trimUnicodeWhiteSpace(partnerInboxKey).length === 0) throw new Error(missingPartnerKeyMessage);
      const relay = openRelayConnection(edgeUrl, tenantHash, screen.deps.fetchFn);
      payload = await composer.buildDispatchPayload();
      // The native side finds the token after the "#" itself, so the key goes as typed.
      const sealed = await screen.bridge.sealForReverseInbox({
        inboxToken: partnerInboxKey,
        payloadBytes: payload.bytes,
        mimeType: payload.mimeType,
        fileName: payload.fileName,
        compressOffline,
      });
      await relayDropToInbox(relay, sealed);
      composer.clearAttachments();
      screen.patchState({ memoText: "", dropStatus: dropCompletedStatus(sealed.inboxId, sealed.ciphertextBytes) });
    } finally {
      payload?.bytes.fill(0);
    }
  });
}

/**
 * Opens one drop into `collected` (files) or into the shown text (a memo). Every buffer the unseal returned is
 * zero-filled before this returns; the collected copies belong to the caller.
 */
async function openDrop(
  screen: InboxCollectContext,
  inbox: ReverseInboxDto,
  drop: InboxDrop,
  collected: BridgeFile[],
): Promise<void> {
  if (drop.envelopeWireB64 !== null) {
    const unsealed = await screen.bridge.unsealV2Payload({
      wireOrJsonB64: drop.envelopeWireB64,
      isBinaryV2: true,
      dkFragment: inbox.dkFragment,
      pin: null,
      serverShardKsHex: null,
    });
    try {
      if (unsealed.bundledFiles.length > 0) {
        for (const entry of unsealed.bundledFiles) collected.push(copyReceivedFile(entry.fileName, entry.mimeType, entry.bytes));
      } else if (unsealed.fileName !== null && unsealed.fileName.length > 0) {
        collected.push(copyReceivedFile(unsealed.fileName, unsealed.mimeType, unsealed.payloadBytes));
      } else {
        screen.patchState({ shownText: decodeStrictUtf8(unsealed.payloadBytes) });
      }
    } finally {
      zeroFillFiles(unsealed.bundledFiles);
      unsealed.payloadBytes.fill(0);
    }
    return;
  }
  if (drop.envelopeJson !== null) {
    const unsealed = await screen.bridge.unsealOneTimeLinkPayload(drop.envelopeJson, inbox.dkFragment);
    try {
      if (unsealed.fileName !== null && unsealed.fileName.length > 0) {
        collected.push(copyReceivedFile(unsealed.fileName, unsealed.mimeType, unsealed.payloadBytes));
      } else {
        // Several memos in one collection: each replaces the last, so the newest stays visible.
        screen.patchState({ shownText: decodeStrictUtf8(unsealed.payloadBytes) });
      }
    } finally {
      unsealed.payloadBytes.fill(0);
    }
  }
}

/**
 * Collects every drop of the own inbox, proving ownership with a signature, and stages the files. A drop that
 * does not open fails the whole collection and nothing of it is staged.
 */
export async function consumeReverseInbox(screen: InboxCollectContext): Promise<void> {
  const { ownInbox: inbox, edgeUrl, tenantHash } = screen.state;
  if (inbox === null) return;
  await screen.runAction(true, async () => {
    screen.patchState({ receiveBanner: null, shownText: null });
    const relay = openRelayConnection(edgeUrl, tenantHash, screen.deps.fetchFn);
    const signed = inbox.inboxId.startsWith(signedInboxIdPrefix)
      ? await screen.bridge.signInboxConsumeRequest(inbox.inboxId, inbox.dkFragment)
      : null;
    const drops = await relayConsumeInbox(relay, inbox.inboxId, signed);
    if (drops.length === 0) {
      screen.patchState({ receiveBanner: emptyInboxBanner });
      return;
    }
    const collected: BridgeFile[] = [];
    try {
      for (const drop of drops) await openDrop(screen, inbox, drop, collected);
      if (collected.length > 0) stageDecryptedFiles(screen, collected);
    } finally {
      zeroFillFiles(collected);
    }
    screen.patchState({ receiveBanner: collectedBanner(drops.length) });
  });
}

/** The hourly blind identifier of the typed identifier; a failure keeps the last result shown. */
export async function computeBlindIdentifier(screen: InboxContext): Promise<void> {
  const { blindIdInput } = screen.state;
  await screen.runAction(false, async () => {
    const result = await screen.bridge.computeBlindQorId(blindIdInput);
    screen.patchState({ blindIdResult: result });
  });
}
