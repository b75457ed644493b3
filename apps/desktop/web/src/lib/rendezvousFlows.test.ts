import { afterEach, describe, expect, it, vi } from "vitest";
import { composerDouble } from "../test/composerDouble";
import { emptyAnswer, jsonAnswer, type FakeStep } from "../test/fakeRelayFetch";
import { createScriptedRelayHarness } from "../test/screenHarness";
import type { HostAnswer } from "../test/fakeHost";
import type { AppState } from "./appState";
import type { RendezvousJoinBundleDto, RendezvousSessionDto } from "./bridgeRecords";
import type { UnsealedPayload } from "./nativeBridge";
import { composerSteps } from "./sendFlows";
import {
  createRendezvousRoom,
  joinRendezvousAndReceive,
  sealToRendezvousPeer,
} from "./rendezvousFlows";

const origin = "https://relay.example.test";
const edgeUrl = `${origin}/console/path?tab=1`;
const tenantHash = `th_${"5a".repeat(16)}`;
const roomId = "9f".repeat(32);
const b64 = (bytes: number[] | Uint8Array) => Buffer.from(bytes).toString("base64");

const session: RendezvousSessionDto = {
  code: "K7M2-482917",
  roomId,
  maskedHint: "K7M2-******",
  transportChannel: "webrtc_p2p_direct",
  estimatedEgressYen: 0,
};
const receiverBundle = { mlKemEkB64: "ek-url-safe", x25519PkB64: "x25519-url-safe", authMacB64: "mac-url-safe" };
const joinBundle: RendezvousJoinBundleDto = { roomId, dkFragment: "dk-fragment-secret", ...receiverBundle };

const endpointRefused = "Edge URL は https:// または localhost/127.0.0.1 のみ許可されます。";
const waitingForReceiver = "受信側がランデブーコード（XXXX-DDDDDD）を入力するのを待機しています。";
const notJoined = "まだ受信側がコードを入力していません。相手の入力完了後に再実行してください。";
const sealed = "PAKE 認証通過 — 受信者の一時 ML-KEM-1024 鍵へ暗号化送信を完了しました。";
const polling = "コード認証完了 — 送信側が「相手へ暗号化送信」を押すのを待機しています（最大2分間自動受信）...";
const stillWaiting = "送信側の「相手へ暗号化送信」実行を待機しています（参加登録済）。";
const destroyed = "ランデブールームが破棄されました（認証失敗上限またはタイムアウト）。";

afterEach(() => {
  vi.useRealTimers();
});

const harness = (state: Partial<AppState>, host: Record<string, HostAnswer>, steps: readonly FakeStep[]) =>
  createScriptedRelayHarness({ edgeUrl, tenantHash, ...state }, host, steps);

const pdfPayload = { bytes: Uint8Array.from([0x25, 0x50, 0x44, 0x46]), mimeType: "application/pdf", fileName: "scan.pdf" };

const bodyOf = (body: unknown) => JSON.parse(String(body)) as unknown;

describe("createRendezvousRoom", () => {
  it("asks natively for a five-minute session with the peer online and opens its room at the endpoint's origin", async () => {
    const h = harness({}, { generate_rendezvous_session: session }, [emptyAnswer(201)]);
    await createRendezvousRoom(h.screen);

    expect(h.hostCalls).toEqual([{ command: "generate_rendezvous_session", args: { ttlSecs: 300, peerOnline: true } }]);
    expect(h.requests.map(({ method, url }) => `${method} ${url}`)).toEqual([`POST ${origin}/v1/rendezvous/rooms`]);
    expect(bodyOf(h.requests[0].body)).toEqual({ roomId, ttlSecs: 300 });
    expect(h.requests[0].headers?.["x-qor-tenant-hash"]).toBe(tenantHash);
    expect(h.state).toMatchObject({ rendezvousSession: session, rendezvousStatus: waitingForReceiver, errorText: null });
    expect(h.busyChanges).toEqual([true, false]);
  });

  const earlier: RendezvousSessionDto = { ...session, code: "ABCD-000111", roomId: "0a".repeat(32) };

  it.each([
    {
      failure: "an endpoint that is neither https nor loopback",
      state: { edgeUrl: "http://192.168.1.20:8787" },
      host: { generate_rendezvous_session: session },
      steps: [],
      error: endpointRefused,
      commands: [],
    },
    {
      failure: "the native command's error text",
      state: {},
      host: { generate_rendezvous_session: () => { throw "drosk ttl outside permitted bounds [60s, 604800s]"; } },
      steps: [],
      error: "drosk ttl outside permitted bounds [60s, 604800s]",
      commands: ["generate_rendezvous_session"],
    },
    {
      failure: "a refused room",
      state: {},
      host: { generate_rendezvous_session: session },
      steps: [jsonAnswer({ code: "ROOM_TAKEN" }, 409)],
      error: "ランデブールーム作成失敗 (HTTP 409)",
      commands: ["generate_rendezvous_session"],
    },
  ])("on $failure it shows the error and keeps the earlier session", async ({ state, host, steps, error, commands }) => {
    const h = harness({ rendezvousSession: earlier, rendezvousStatus: sealed, ...state }, host, steps);
    await createRendezvousRoom(h.screen);

    expect(h.state.errorText).toBe(error);
    expect(h.commands()).toEqual(commands);
    expect(h.state.rendezvousSession).toEqual(earlier);
    expect(h.state.rendezvousStatus).toBeNull();
    expect(h.state.busy).toBe(false);
  });
});

describe("sealToRendezvousPeer", () => {
  const joinedRoom = () => jsonAnswer({ stage: "receiver_joined", receiverBundle });

  it("does nothing without a session", async () => {
    const composer = composerDouble(pdfPayload);
    const h = harness({ rendezvousSession: null }, {}, []);
    await sealToRendezvousPeer(h.screen, composer);

    expect(h.requests).toEqual([]);
    expect(h.busyChanges).toEqual([]);
    expect(composer.payloads).toEqual([]);
  });

  it.each([
    { room: "waiting for the receiver", answer: { stage: "waiting" } },
    { room: "joined but without the receiver's keys", answer: { stage: "receiver_joined" } },
    { room: "already sealed", answer: { stage: "sealed_ready", receiverBundle } },
  ])("a room $room gives the not-joined status, no error and leaves the payload untouched", async ({ answer }) => {
    const composer = composerDouble(pdfPayload);
    const h = harness({ rendezvousSession: session, memoText: "memo" }, {}, [jsonAnswer(answer)]);
    await sealToRendezvousPeer(h.screen, composer);

    expect(h.requests.map(({ method, url }) => `${method} ${url}`)).toEqual([`GET ${origin}/v1/rendezvous/rooms/${roomId}`]);
    expect(h.state).toMatchObject({ rendezvousStatus: notJoined, errorText: null, memoText: "memo", busy: false });
    expect(composer.payloads).toEqual([]);
    expect(h.hostCalls).toEqual([]);
  });

  it("seals the payload to the receiver's keys, posts the envelope and then empties the composer", async () => {
    const composer = composerDouble(pdfPayload);
    const envelopeJson = '{"version":1,"mode_id":1}';
    const h = harness(
      { rendezvousSession: session, compressOffline: false, memoText: "ignored while a file is attached" },
      { rendezvous_seal_for_peer: envelopeJson },
      [joinedRoom(), emptyAnswer(200)],
    );
    await sealToRendezvousPeer(h.screen, composer);

    expect(h.state.errorText).toBeNull();
    expect(h.hostCalls).toEqual([
      {
        command: "rendezvous_seal_for_peer",
        args: {
          req: {
            code: session.code,
            roomId,
            ...receiverBundle,
            payloadBytesB64: b64([0x25, 0x50, 0x44, 0x46]),
            mimeType: "application/pdf",
            fileName: "scan.pdf",
            compressOffline: false,
          },
        },
      },
    ]);
    expect(h.requests.map(({ method, url }) => `${method} ${url}`)).toEqual([
      `GET ${origin}/v1/rendezvous/rooms/${roomId}`,
      `POST ${origin}/v1/rendezvous/rooms/${roomId}/seal`,
    ]);
    expect(bodyOf(h.requests[1].body)).toEqual({ envelopeJson });
    expect(h.state).toMatchObject({ rendezvousStatus: sealed, memoText: "", rendezvousSession: session, busy: false });
    expect(composer.clears).toBe(1);
    expect(Array.from(composer.payloads[0].bytes)).toEqual([0, 0, 0, 0]);
  });

  it.each([
    { reject: "answered with an error", rejectStep: jsonAnswer({ code: "X" }, 500) },
    { reject: "without any answer", rejectStep: new Error("network down") },
  ])("a failed seal rejects the room and shows the seal's error, even when the reject goes $reject", async ({ rejectStep }) => {
    const composer = composerDouble(pdfPayload);
    const h = harness(
      { rendezvousSession: session, memoText: "keep" },
      { rendezvous_seal_for_peer: () => { throw "PAKE authMac verification failed"; } },
      [joinedRoom(), rejectStep],
    );
    await sealToRendezvousPeer(h.screen, composer);

    expect(h.state.errorText).toBe("PAKE authMac verification failed");
    expect(h.requests.map(({ method, url }) => `${method} ${url}`)).toEqual([
      `GET ${origin}/v1/rendezvous/rooms/${roomId}`,
      `POST ${origin}/v1/rendezvous/rooms/${roomId}/reject`,
    ]);
    expect(h.state).toMatchObject({ memoText: "keep", rendezvousStatus: null, busy: false });
    expect(composer.clears).toBe(0);
    expect(Array.from(composer.payloads[0].bytes)).toEqual([0, 0, 0, 0]);
  });

  it("with nothing composed it fails with the composer's text and does not reject the room", async () => {
    const h = harness({ rendezvousSession: session, memoText: " \u3000 ", attachments: [] }, {}, [joinedRoom()]);
    await sealToRendezvousPeer(h.screen, composerSteps(h.screen));

    expect(h.state.errorText).toBe("送信するファイルを選択するか、機密メモを入力してください。");
    expect(h.requests).toHaveLength(1);
    expect(h.hostCalls).toEqual([]);
  });

  it("two attachments go out as one bundle packed natively, and both attachments are wiped after the send", async () => {
    const attachments = [
      { name: "a.pdf", mimeType: "application/pdf", bytes: Uint8Array.from([1, 2]) },
      { name: "b.png", mimeType: "image/png", bytes: Uint8Array.from([3]) },
    ];
    const h = harness(
      { rendezvousSession: session, attachments, memoText: "ignored" },
      { pack_multi_files_ram: b64([0x51, 0x42]), rendezvous_seal_for_peer: "{}" },
      [joinedRoom(), emptyAnswer(200)],
    );
    await sealToRendezvousPeer(h.screen, composerSteps(h.screen));

    expect(h.state.errorText).toBeNull();
    expect(h.commands()).toEqual(["pack_multi_files_ram", "rendezvous_seal_for_peer"]);
    expect(h.hostCalls[1].args.req).toMatchObject({
      payloadBytesB64: b64([0x51, 0x42]),
      mimeType: "application/x-qor-bundle",
      fileName: "qor-zelvar-2-files.qorbundle",
    });
    expect(h.state.attachments).toEqual([]);
    expect(attachments.flatMap(({ bytes }) => Array.from(bytes))).toEqual([0, 0, 0]);
  });

  it.each([
    { failure: "a refused room query", steps: [emptyAnswer(404)], error: "ルーム照会エラー (HTTP 404)" },
    { failure: "a refused envelope", steps: [joinedRoom(), emptyAnswer(409)], error: "PQC 送信失敗 (HTTP 409)" },
  ])("$failure fails with its text and keeps the composer", async ({ steps, error }) => {
    const composer = composerDouble(pdfPayload);
    const h = harness({ rendezvousSession: session, memoText: "keep" }, { rendezvous_seal_for_peer: "{}" }, steps);
    await sealToRendezvousPeer(h.screen, composer);

    expect(h.state.errorText).toBe(error);
    expect(h.state.memoText).toBe("keep");
    expect(composer.clears).toBe(0);
    for (const payload of composer.payloads) expect(payload.bytes.every((byte) => byte === 0)).toBe(true);
  });
});

describe("joinRendezvousAndReceive", () => {
  const fileText = "診療情報提供書";
  const fileBytes = Array.from(new TextEncoder().encode(fileText.repeat(300)));

  function unsealAnswer(payload: number[], fileName: string | null, mimeType = "application/pdf") {
    return {
      payloadBytesB64: b64(payload),
      mimeType,
      fileName,
      sentAtUnix: 1766130000,
      sha256Verified: true,
      wasCompressed: false,
      zeroizeEnforced: true,
    };
  }

  /** A harness whose bridge hands out the unsealed record it decoded, so the test can see it zero-filled. */
  function receiver(state: Partial<AppState>, unsealed: unknown, steps: readonly FakeStep[]) {
    const h = harness(
      { rendezvousCodeInput: "K7M2-482917", ...state },
      { rendezvous_init_keypair: joinBundle, unseal_one_time_link_payload: unsealed },
      steps,
    );
    const opened: UnsealedPayload[] = [];
    const realUnseal = h.screen.bridge.unsealOneTimeLinkPayload;
    h.screen.bridge.unsealOneTimeLinkPayload = async (...args) => {
      const result = await realUnseal(...args);
      opened.push(result);
      return result;
    };
    const pauses: number[] = [];
    const sleep = async (ms: number) => {
      pauses.push(ms);
    };
    return Object.assign(h, { opened, pauses, sleep });
  }

  const room = (stage: string) => jsonAnswer({ stage });
  const consumed = (envelopeJson: string) => jsonAnswer({ envelopeJson });
  const requestLine = ({ method, url }: { method: string; url: string }) => `${method} ${url.replace(origin, "")}`;

  it("joins with the trimmed code, consumes at once when the envelope already waits and stages the file", async () => {
    const r = receiver(
      { rendezvousCodeInput: " \u3000k7m2-482917\n", receiveBanner: "earlier", shownText: "earlier memo" },
      unsealAnswer(fileBytes, "紹介状/2026..pdf"),
      [emptyAnswer(200), room("sealed_ready"), consumed('{"v":1}')],
    );
    await joinRendezvousAndReceive(r.screen, r.sleep);

    expect(r.state.errorText).toBeNull();
    expect(r.hostCalls).toEqual([
      { command: "rendezvous_init_keypair", args: { code: "k7m2-482917" } },
      { command: "unseal_one_time_link_payload", args: { envelopeJson: '{"v":1}', dkFragment: joinBundle.dkFragment, pin: null } },
    ]);
    expect(r.requests.map(requestLine)).toEqual([
      `POST /v1/rendezvous/rooms/${roomId}/join`,
      `GET /v1/rendezvous/rooms/${roomId}`,
      `POST /v1/rendezvous/rooms/${roomId}/consume`,
    ]);
    // The six digits never leave the device: only the public values go into the room.
    expect(bodyOf(r.requests[0].body)).toEqual(receiverBundle);
    expect(String(r.requests[0].body)).not.toContain("482917");
    expect(r.pauses).toEqual([]);
    expect(r.state.stagedFiles).toEqual([
      { fileName: "紹介状_2026.pdf", mimeType: "application/pdf", bytes: Uint8Array.from(fileBytes) },
    ]);
    expect(r.state.receiveBanner).toBe(
      "ランデブー復号完了（RAM 一時保持中 · 下の保存パネルからPC内の安全なフォルダや内蔵・外部ストレージへ保存できます）: 紹介状_2026.pdf (6,300 B)",
    );
    expect(r.state.shownText).toBeNull();
    expect(r.opened[0].payloadBytes.every((byte) => byte === 0)).toBe(true);
    expect(r.busyChanges).toEqual([true, false]);
  });

  it("shows a memo without staging it and leaves the files staged earlier alone", async () => {
    const earlierStaged = [{ fileName: "kept.pdf", mimeType: "application/pdf", bytes: Uint8Array.from([1, 2]) }];
    const memo = "本日 15 時に伺います";
    const r = receiver(
      { stagedFiles: earlierStaged },
      unsealAnswer(Array.from(new TextEncoder().encode(memo)), null, "text/plain;charset=utf-8"),
      [emptyAnswer(200), room("waiting"), room("receiver_joined"), room("sealed_ready"), consumed("{}")],
    );
    await joinRendezvousAndReceive(r.screen, r.sleep);

    expect(r.state).toMatchObject({ shownText: memo, receiveBanner: "ランデブー復号およびルーム完全抹消を完了しました。" });
    expect(r.state.stagedFiles).toBe(earlierStaged);
    expect(r.pauses).toEqual([1000, 1000]);
    expect(r.opened[0].payloadBytes.every((byte) => byte === 0)).toBe(true);
  });

  it("a memo that is not UTF-8 fails with the decoder's message and shows nothing", async () => {
    const r = receiver({}, unsealAnswer([0x66, 0xff, 0xfe], null, "text/plain;charset=utf-8"), [
      emptyAnswer(200),
      room("sealed_ready"),
      consumed("{}"),
    ]);
    await joinRendezvousAndReceive(r.screen, r.sleep);

    let decoderMessage = "";
    try {
      new TextDecoder("utf-8", { fatal: true }).decode(Uint8Array.from([0x66, 0xff, 0xfe]));
    } catch (failure) {
      decoderMessage = (failure as Error).message;
    }
    expect(decoderMessage).not.toBe("");
    expect(r.state.errorText).toBe(decoderMessage);
    expect(r.state.shownText).toBeNull();
    expect(r.state.receiveBanner).toBe(polling);
    expect(r.opened[0].payloadBytes.every((byte) => byte === 0)).toBe(true);
  });

  it.each(["destroyed", "burned"])("a room reported %s fails with the destroyed-room text", async (stage) => {
    const r = receiver({}, unsealAnswer([], null), [emptyAnswer(200), room("waiting"), room(stage)]);
    await joinRendezvousAndReceive(r.screen, r.sleep);

    expect(r.state.errorText).toBe(destroyed);
    expect(r.pauses).toEqual([1000]);
    expect(r.hostCalls.map(({ command }) => command)).toEqual(["rendezvous_init_keypair"]);
    expect(r.state.busy).toBe(false);
  });

  it("a room refused during polling ends the wait quietly with the registered banner", async () => {
    const r = receiver({}, unsealAnswer([], null), [emptyAnswer(200), room("waiting"), emptyAnswer(404)]);
    await joinRendezvousAndReceive(r.screen, r.sleep);

    expect(r.state).toMatchObject({ errorText: null, receiveBanner: stillWaiting, busy: false });
    expect(r.requests).toHaveLength(3);
  });

  it.each([
    {
      failure: "a poll without any answer",
      steps: [emptyAnswer(200), room("waiting"), new Error("Load failed")],
      error: "Load failed",
    },
    {
      failure: "a refused consume",
      steps: [emptyAnswer(200), room("sealed_ready"), emptyAnswer(410)],
      error: "ランデブー消費エラー (HTTP 410)",
    },
    { failure: "a refused join", steps: [emptyAnswer(403)], error: "ランデブー参加失敗 (HTTP 403)" },
  ])("$failure fails the flow with its error", async ({ steps, error }) => {
    const r = receiver({}, unsealAnswer([], null), steps);
    await joinRendezvousAndReceive(r.screen, r.sleep);

    expect(r.state.errorText).toBe(error);
    expect(r.state.busy).toBe(false);
    expect(r.hostCalls.map(({ command }) => command)).toEqual(["rendezvous_init_keypair"]);
  });

  it("an unusable code fails natively before anything is sent, after the endpoint check", async () => {
    const h = harness(
      { rendezvousCodeInput: "nonsense" },
      { rendezvous_init_keypair: () => { throw "invalid rendezvous code format"; } },
      [],
    );
    await joinRendezvousAndReceive(h.screen, async () => undefined);
    expect(h.state.errorText).toBe("invalid rendezvous code format");
    expect(h.requests).toEqual([]);

    const refused = harness({ edgeUrl: "ftp://relay.example.test" }, { rendezvous_init_keypair: joinBundle }, []);
    await joinRendezvousAndReceive(refused.screen, async () => undefined);
    expect(refused.state.errorText).toBe(endpointRefused);
    expect(refused.hostCalls).toEqual([]);
  });

  it("clears only its own banner and text at the start; the viewer, canary and burn receipt stay", async () => {
    const r = receiver(
      { receiveBanner: "old", shownText: "old", canaryLeaseCount: 2, burnReceipt: "{}", errorText: "old error" },
      unsealAnswer([], null),
      [new Error("offline")],
    );
    await joinRendezvousAndReceive(r.screen, r.sleep);

    expect(r.state).toMatchObject({ receiveBanner: null, shownText: null, canaryLeaseCount: 2, burnReceipt: "{}" });
    expect(r.state.errorText).toBe("offline");
  });

  it("after 120 polls without an envelope it shows the registered banner; pressing again joins with a new key pair", async () => {
    const waiting = Array.from({ length: 120 }, () => room("waiting"));
    const r = receiver({}, unsealAnswer([], null), [emptyAnswer(200), ...waiting, emptyAnswer(200), room("sealed_ready"), consumed("{}")]);
    await joinRendezvousAndReceive(r.screen, r.sleep);

    expect(r.state).toMatchObject({ errorText: null, receiveBanner: stillWaiting });
    expect(r.requests.filter(({ method }) => method === "GET")).toHaveLength(120);
    expect(r.pauses).toEqual(Array.from({ length: 120 }, () => 1000));

    await joinRendezvousAndReceive(r.screen, r.sleep);
    expect(r.hostCalls.map(({ command }) => command)).toEqual([
      "rendezvous_init_keypair",
      "rendezvous_init_keypair",
      "unseal_one_time_link_payload",
    ]);
    expect(r.requests[121].url).toBe(`${origin}/v1/rendezvous/rooms/${roomId}/join`);
  });

  it("waits one second on the timer between polls when no pause function is given", async () => {
    vi.useFakeTimers();
    const r = receiver({}, unsealAnswer([0x68, 0x69], null), [
      emptyAnswer(200),
      room("waiting"),
      room("sealed_ready"),
      consumed("{}"),
    ]);
    const flow = joinRendezvousAndReceive(r.screen);
    await vi.advanceTimersByTimeAsync(999);
    expect(r.requests).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    await flow;
    expect(r.requests).toHaveLength(4);
    expect(r.state.shownText).toBe("hi");
  });
});
