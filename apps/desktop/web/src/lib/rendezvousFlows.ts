// The live hand-over between two people present at the same time: the sender issues a code and later seals to
// the keys the receiver registered under it; the receiver joins with the code and polls for the envelope.
import type { DispatchPayload } from "./appRecords";
import { sanitizeFileName } from "./fileNames";
import { decodeStrictUtf8, groupDigits } from "./receivedPayloads";
import {
  openRelayConnection,
  relayConsumeRoom,
  relayCreateRoom,
  relayGetRoom,
  relayJoinRoom,
  relayRejectRoom,
  relaySealRoom,
  type RelayConnection,
} from "./relayClient";
import type { ScreenContext } from "./screenContext";
import { trimUnicodeWhiteSpace } from "./text";
import type { ComposerSteps } from "./sendFlows";
import { stageDecryptedFiles } from "./vaultStaging";

export const rendezvousSessionTtlSecs = 300;
export const maxRoomPolls = 120;
export const roomPollPauseMs = 1000;

export const waitingForReceiverStatus =
  "受信側がランデブーコード（XXXX-DDDDDD）を入力するのを待機しています。";
export const receiverNotJoinedStatus =
  "まだ受信側がコードを入力していません。相手の入力完了後に再実行してください。";
export const sealedToPeerStatus = "PAKE 認証通過 — 受信者の一時 ML-KEM-1024 鍵へ暗号化送信を完了しました。";
export const joinedAndPollingBanner =
  "コード認証完了 — 送信側が「相手へ暗号化送信」を押すのを待機しています（最大2分間自動受信）...";
export const stillWaitingBanner = "送信側の「相手へ暗号化送信」実行を待機しています（参加登録済）。";
export const roomDestroyedMessage = "ランデブールームが破棄されました（認証失敗上限またはタイムアウト）。";
export const memoReceivedBanner = "ランデブー復号およびルーム完全抹消を完了しました。";

export function fileReceivedBanner(fileName: string, byteLength: number): string {
  return `ランデブー復号完了（RAM 一時保持中 · 下の保存パネルからPC内の安全なフォルダや内蔵・外部ストレージへ保存できます）: ${sanitizeFileName(fileName)} (${groupDigits(byteLength)} B)`;
}

export type RendezvousContext = Pick<ScreenContext, "state" | "patchState" | "runAction" | "deps" | "bridge">;

/** Binds the endpoint as it was when the button was pressed; fails with the endpoint text. */
function connect(screen: RendezvousContext, pressed: RendezvousContext["state"]): RelayConnection {
  return openRelayConnection(pressed.edgeUrl, pressed.tenantHash, screen.deps.fetchFn);
}

/** Issues a fresh code and opens its room; a failure keeps the earlier session shown. */
export async function createRendezvousRoom(screen: RendezvousContext): Promise<void> {
  const pressed = screen.state;
  await screen.runAction(true, async () => {
    screen.patchState({ rendezvousStatus: null });
    const relay = connect(screen, pressed);
    const session = await screen.bridge.generateRendezvousSession(rendezvousSessionTtlSecs, true);
    await relayCreateRoom(relay, session.roomId);
    screen.patchState({ rendezvousSession: session, rendezvousStatus: waitingForReceiverStatus });
  });
}

/**
 * Seals the composed payload to the receiver's keys once the room reports that the receiver joined. A seal that
 * fails (for example a tag that does not match the code) tells the service to reject the room first.
 */
export async function sealToRendezvousPeer(screen: RendezvousContext, composer: ComposerSteps): Promise<void> {
  const pressed = screen.state;
  const { rendezvousSession: session, compressOffline } = pressed;
  if (session === null) return;
  await screen.runAction(true, async () => {
    let payload: DispatchPayload | null = null;
    try {
      const relay = connect(screen, pressed);
      const room = await relayGetRoom(relay, session.roomId, "sender");
      if (room === null || room.stage !== "receiver_joined" || room.receiverBundle === null) {
        screen.patchState({ rendezvousStatus: receiverNotJoinedStatus });
        return;
      }
      payload = await composer.buildDispatchPayload();
      let envelopeJson: string;
      try {
        envelopeJson = await screen.bridge.rendezvousSealForPeer({
          code: session.code,
          roomId: session.roomId,
          mlKemEkB64: room.receiverBundle.mlKemEkB64,
          x25519PkB64: room.receiverBundle.x25519PkB64,
          authMacB64: room.receiverBundle.authMacB64,
          payloadBytes: payload.bytes,
          mimeType: payload.mimeType,
          fileName: payload.fileName,
          compressOffline,
        });
      } catch (sealFailure) {
        // The user must see why the seal failed, never how the reject went.
        await relayRejectRoom(relay, session.roomId).catch(() => undefined);
        throw sealFailure;
      }
      await relaySealRoom(relay, session.roomId, envelopeJson);
      screen.patchState({ rendezvousStatus: sealedToPeerStatus, memoText: "" });
      composer.clearAttachments();
    } finally {
      payload?.bytes.fill(0);
    }
  });
}

export type SleepFn = (ms: number) => Promise<void>;

const sleepWithTimer: SleepFn = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export type RendezvousReceiveContext = RendezvousContext & Pick<ScreenContext, "stagedRef">;

/** Polls the room until an envelope waits in it; null when the room was refused or the polls ran out. */
async function waitForSealedEnvelope(relay: RelayConnection, roomId: string, sleep: SleepFn): Promise<string | null> {
  for (let poll = 1; poll <= maxRoomPolls; poll += 1) {
    const room = await relayGetRoom(relay, roomId, "receiver");
    if (room === null) return null;
    if (room.stage === "sealed_ready") return relayConsumeRoom(relay, roomId);
    if (room.stage === "destroyed" || room.stage === "burned") throw new Error(roomDestroyedMessage);
    await sleep(roomPollPauseMs);
  }
  return null;
}

/**
 * Joins the room of the typed code with a fresh key pair and waits up to about two minutes for the sender's
 * envelope. The key fragment lives only while this runs; pressing again starts over with a new pair.
 */
export async function joinRendezvousAndReceive(
  screen: RendezvousReceiveContext,
  sleep: SleepFn = sleepWithTimer,
): Promise<void> {
  const pressed = screen.state;
  await screen.runAction(true, async () => {
    screen.patchState({ receiveBanner: null, shownText: null });
    const relay = connect(screen, pressed);
    const joinBundle = await screen.bridge.rendezvousInitKeypair(trimUnicodeWhiteSpace(pressed.rendezvousCodeInput));
    await relayJoinRoom(relay, joinBundle);
    screen.patchState({ receiveBanner: joinedAndPollingBanner });

    const envelopeJson = await waitForSealedEnvelope(relay, joinBundle.roomId, sleep);
    if (envelopeJson === null) {
      screen.patchState({ receiveBanner: stillWaitingBanner });
      return;
    }

    const unsealed = await screen.bridge.unsealOneTimeLinkPayload(envelopeJson, joinBundle.dkFragment);
    try {
      if (unsealed.fileName !== null && unsealed.fileName.length > 0) {
        stageDecryptedFiles(screen, [
          { fileName: unsealed.fileName, mimeType: unsealed.mimeType, bytes: unsealed.payloadBytes },
        ]);
        screen.patchState({ receiveBanner: fileReceivedBanner(unsealed.fileName, unsealed.payloadBytes.length) });
      } else {
        // A rendezvous memo is only shown, never staged.
        screen.patchState({ shownText: decodeStrictUtf8(unsealed.payloadBytes), receiveBanner: memoReceivedBanner });
      }
    } finally {
      unsealed.payloadBytes.fill(0);
    }
  });
}
