import { afterEach, describe, expect, it, vi } from "vitest";
import { createFakeFetch, type FakeAnswer } from "../test/fakeRelayFetch";
import { createScreenHarness, stagedFile, type ScreenHarness } from "../test/screenHarness";
import { unsealedV2Record } from "../test/unsealedRecords";
import type { RamViewerState } from "./appRecords";
import type { AppState } from "./appState";
import type { UnsealedV2PayloadDto } from "./bridgeRecords";
import type { UnsealedV2Payload } from "./nativeBridge";
import { buildViewerItem, type ObjectUrls } from "./ramViewer";
import { parseOneTimeLink, receiveOneTimeLink } from "./receiveFlows";

const b64 = (bytes: Uint8Array | number[]) => Buffer.from(bytes).toString("base64");
const utf8 = (text: string) => new TextEncoder().encode(text);

const envelopeId = "0123456789abcdef0123456789abcdef";
const dkFragment = "Qk9CX2tleV9mcmFnbWVudF9zZWVkX2J1bmRsZQ";
const proof = "ab".repeat(32);
const origin = "https://edge.example.test";
const downloadUrl = `${origin}/v1/envelopes/${envelopeId}/download`;
const burnUrl = `${origin}/v1/envelopes/${envelopeId}/burn`;
const wireBytes = new Uint8Array([0x51, 0x4f, 0x52, 0x5a, 0x02, 0x10, 0x20, 0x30]);
const downloadShard = "d1".repeat(32);
const burnShard = "b2".repeat(32);
const openedAt = Date.UTC(2026, 11, 19, 7, 41, 59);

const octetDownload = (headers: Record<string, string> = {}): FakeAnswer => ({
  headers: {
    "content-type": "application/octet-stream",
    "x-qor-lease-token": " lease-1 ",
    "x-qor-server-shard": downloadShard,
    ...headers,
  },
  bytes: wireBytes,
});

const burnAnswer = (json: unknown, headers: Record<string, string> = {}): FakeAnswer => ({
  headers: { "content-type": "application/json", ...headers },
  json,
});

function fakeObjectUrls() {
  const revoked: string[] = [];
  let created = 0;
  const urls: ObjectUrls = {
    create: () => `blob:test/${(created += 1)}`,
    revoke: (url) => revoked.push(url),
  };
  return { urls, revoked };
}

interface SetupOptions {
  state?: Partial<AppState>;
  download?: FakeAnswer | Error | (FakeAnswer | Error)[];
  burn?: FakeAnswer | Error | (FakeAnswer | Error)[];
  unseal?: UnsealedV2PayloadDto | (() => never);
}

function setup(options: SetupOptions = {}) {
  const fake = createFakeFetch({
    [`POST ${downloadUrl}`]: options.download ?? octetDownload(),
    [`POST ${burnUrl}`]: options.burn ?? burnAnswer({ burned: true }),
  });
  const harness = createScreenHarness({
    state: {
      edgeUrl: `${origin}/console/path?tab=1#top`,
      linkText: `qorzelvar://unseal#id=${envelopeId}&dk=${dkFragment}`,
      ...options.state,
    },
    fetchFn: fake.fetchFn,
    nowMs: () => openedAt,
    host: {
      derive_unseal_proof_v2: proof,
      unseal_v2_payload: options.unseal ?? unsealedV2Record(),
    },
  });
  // Keeps the decoded unseal result, so a test can see that the flow zero-filled it.
  const unsealedResults: UnsealedV2Payload[] = [];
  const realUnseal = harness.screen.bridge.unsealV2Payload;
  harness.screen.bridge = {
    ...harness.screen.bridge,
    unsealV2Payload: async (input) => {
      const result = await realUnseal(input);
      unsealedResults.push(result);
      return result;
    },
  };
  const objectUrls = fakeObjectUrls();
  const run = () => receiveOneTimeLink(harness.screen, objectUrls.urls);
  return { harness, fake, unsealedResults, objectUrls, run };
}

function commandArgs(harness: ScreenHarness, command: string) {
  return harness.hostCalls.filter((call) => call.command === command).map((call) => call.args);
}

function allZero(bytes: Uint8Array): boolean {
  return bytes.every((byte) => byte === 0);
}

afterEach(() => {
  vi.useRealTimers();
});

describe("parseOneTimeLink", () => {
  it.each([
    ["a full link with a PIN salt", `qorzelvar://unseal#id=${envelopeId}&dk=${dkFragment}&ps=c2FsdHNhbHRzYWx0c2FsdA`, { id: envelopeId, dk: dkFragment, ps: "c2FsdHNhbHRzYWx0c2FsdA" }],
    ["only the two parameters, without scheme or #", "id=abc&dk=xyz", { id: "abc", dk: "xyz", ps: null }],
    ["form encoding and blanks around values", "qorzelvar://unseal#id=%20ab%2Fc%20&dk=x+y%3D\u3000", { id: "ab/c", dk: "x y=", ps: null }],
    ["an empty ps", "#id=a&dk=b&ps=", { id: "a", dk: "b", ps: "" }],
    ["parameters before the # are ignored", "https://evil.test/?id=bad&dk=bad#id=good&dk=fine", { id: "good", dk: "fine", ps: null }],
    ["a second # belongs to the fragment", "x#id=1&dk=2#3", { id: "1", dk: "2#3", ps: null }],
  ])("reads %s", (_label, linkText, expected) => {
    expect(parseOneTimeLink(linkText)).toEqual(expected);
  });

  it.each([
    ["an empty text", ""],
    ["no id", "qorzelvar://unseal#dk=xyz"],
    ["no dk", "qorzelvar://unseal#id=abc"],
    ["a blank id", "#id=%20%20&dk=xyz"],
    ["the parameters only before the #", "qorzelvar://unseal?id=abc&dk=xyz#"],
  ])("refuses %s", (_label, linkText) => {
    expect(() => parseOneTimeLink(linkText)).toThrow("受取キー内の #id=...&dk=... が見つかりません。");
  });
});

describe("receiveOneTimeLink", () => {
  it("proves, downloads with the lease, burns, unseals and stages one file", async () => {
    const { harness, fake, unsealedResults, run } = setup({
      state: { receivePin: " 2468 " },
      burn: burnAnswer({ burned: true, serverShardKsHex: ` ${burnShard} `, auditReceipt: { sig: "ed25519:9f", at: 17 } }),
      unseal: unsealedV2Record({
        fileName: "Quarterly report.pdf",
        payloadBytesB64: b64(new Uint8Array(12_345).fill(7)),
        wasCompressed: true,
      }),
    });
    expect(await run()).toBe(true);

    expect(commandArgs(harness, "derive_unseal_proof_v2")).toEqual([
      { dkFragment, pinSaltB64url: null, pin: "2468" },
    ]);
    expect(fake.requests.map(({ method, url }) => `${method} ${url}`)).toEqual([`POST ${downloadUrl}`, `POST ${burnUrl}`]);
    expect(fake.requests[0].headers["x-qor-auth-proof"]).toBe(proof);
    expect(fake.requests[1].headers["x-qor-lease-token"]).toBe("lease-1");
    expect(commandArgs(harness, "unseal_v2_payload")).toEqual([
      { wireOrJsonB64: b64(wireBytes), isBinaryV2: true, dkFragment, pin: "2468", serverShardKsHex: burnShard },
    ]);

    expect(harness.state.stagedFiles.map(({ fileName, mimeType, bytes }) => [fileName, mimeType, bytes.length])).toEqual([
      ["Quarterly report.pdf", "application/pdf", 12_345],
    ]);
    expect(harness.state.stagedFiles[0].bytes.every((byte) => byte === 7)).toBe(true);
    expect(harness.state.receiveBanner).toBe(
      "RAM 内に復号保持中 · SHA-256 検証・自動展開・サーバー鍵シャード ks・暗号文完全消滅完了（復元不能）: Quarterly report.pdf (12,345 B)",
    );
    expect(harness.state.burnReceipt).toBe('{\n  "sig": "ed25519:9f",\n  "at": 17\n}');
    expect(harness.state.shownText).toBeNull();
    expect(harness.state.viewerState).toBeNull();
    expect(harness.state.errorText).toBeNull();
    expect(harness.busyChanges).toEqual([true, false]);
    expect(allZero(unsealedResults[0].payloadBytes)).toBe(true);
  });

  it("falls back to the download's shard and speaks of the mandatory expiry when the burn keeps the envelope", async () => {
    const { harness } = setup({
      burn: burnAnswer({ burned: false, retainedUntilExpiry: true, serverShardKsHex: "   ", auditReceipt: null }),
      unseal: unsealedV2Record({ fileName: "run.sh", payloadBytesB64: b64([1, 2, 3]) }),
    });
    await receiveOneTimeLink(harness.screen, fakeObjectUrls().urls);
    expect(commandArgs(harness, "unseal_v2_payload")[0].serverShardKsHex).toBe(downloadShard);
    expect(harness.state.burnReceipt).toBeNull();
    expect(harness.state.receiveBanner).toBe(
      "RAM 内に復号保持中 · SHA-256 検証・リース解放完了（必須の時限消滅期限で自動完全消滅）: run.sh.quarantined (3 B)",
    );
    expect(harness.state.stagedFiles.map((file) => file.fileName)).toEqual(["run.sh.quarantined"]);
  });

  it.each([
    ["no receipt", undefined],
    ["a false receipt", false],
    ["a zero receipt", 0],
    ["an empty receipt", ""],
  ])("keeps the burn receipt empty for %s", async (_label, auditReceipt) => {
    const { harness, run } = setup({ burn: burnAnswer({ burned: true, auditReceipt }) });
    await run();
    expect(harness.state.burnReceipt).toBeNull();
  });

  it("shows a memo and stages it as confidential-memo.txt", async () => {
    const memo = "\ufeff会議は 15 時に変更です。";
    const { harness, unsealedResults, run } = setup({
      unseal: unsealedV2Record({ fileName: null, mimeType: "text/plain;charset=utf-8", payloadBytesB64: b64(utf8(memo)) }),
    });
    await run();
    expect(harness.state.shownText).toBe(memo);
    expect(harness.state.stagedFiles.map(({ fileName, mimeType }) => [fileName, mimeType])).toEqual([
      ["confidential-memo.txt", "text/plain;charset=utf-8"],
    ]);
    expect(new TextDecoder("utf-8", { ignoreBOM: true }).decode(harness.state.stagedFiles[0].bytes)).toBe(memo);
    expect(harness.state.receiveBanner).toBe(
      "RAM 内に復号保持中 · SHA-256 検証・サーバー鍵シャード ks・暗号文完全消滅完了（復元不能）",
    );
    expect(allZero(unsealedResults[0].payloadBytes)).toBe(true);
  });

  it("fails on a memo that is not UTF-8 after the burn, staging nothing", async () => {
    const invalid = new Uint8Array([0x68, 0xc3, 0x28]);
    let decoderMessage = "";
    try {
      new TextDecoder("utf-8", { fatal: true }).decode(invalid);
    } catch (failure) {
      decoderMessage = (failure as Error).message;
    }
    const earlier = [stagedFile("kept.bin", [5, 5])];
    const { harness, fake, unsealedResults, run } = setup({
      state: { stagedFiles: earlier },
      unseal: unsealedV2Record({ fileName: null, payloadBytesB64: b64(invalid) }),
    });
    harness.screen.stagedRef.current = earlier;
    expect(await run()).toBe(false);

    expect(decoderMessage.length).toBeGreaterThan(0);
    expect(harness.state.errorText).toBe(decoderMessage);
    expect(fake.requests.some((request) => request.url === burnUrl)).toBe(true);
    expect(harness.state.shownText).toBeNull();
    expect(harness.state.stagedFiles).toBe(earlier);
    expect([...earlier[0].bytes]).toEqual([5, 5]);
    expect(harness.state.receiveBanner).toBeNull();
    expect(allZero(unsealedResults[0].payloadBytes)).toBe(true);
    expect(harness.busyChanges).toEqual([true, false]);
  });

  it("stages a bundle of three files under cleaned names, replacing what was staged", async () => {
    const earlier = [stagedFile("old.txt", [1, 1, 1])];
    const { harness, unsealedResults, run } = setup({
      state: { stagedFiles: earlier, vaultMessage: "saved earlier" },
      burn: burnAnswer({ burned: false }),
      unseal: unsealedV2Record({
        fileName: null,
        payloadBytesB64: b64(utf8("QORBNDL1 bundle bytes")),
        bundledFiles: [
          { fileName: "a.txt", mimeType: "text/plain", bytesB64: b64([1]) },
          { fileName: "dir/b..csv", mimeType: "text/csv", bytesB64: b64([2, 2]) },
          { fileName: "tool.ps1", mimeType: "text/plain", bytesB64: b64([3, 3, 3]) },
        ],
      }),
    });
    harness.screen.stagedRef.current = earlier;
    await run();

    expect(harness.state.stagedFiles.map(({ fileName, bytes }) => [fileName, [...bytes]])).toEqual([
      ["a.txt", [1]],
      ["dir_b.csv", [2, 2]],
      ["tool.ps1.quarantined", [3, 3, 3]],
    ]);
    expect(allZero(earlier[0].bytes)).toBe(true);
    expect(harness.state.vaultMessage).toBeNull();
    expect(harness.state.receiveBanner).toBe(
      "複数ファイル（3 件）を RAM 内に復号保持中 · 必須期限まで保持中 — 下の保存パネルからPC内の安全なフォルダや内蔵・外部ストレージへ直接保存できます",
    );
    const [result] = unsealedResults;
    expect(allZero(result.payloadBytes)).toBe(true);
    for (const file of result.bundledFiles) expect(allZero(file.bytes)).toBe(true);
  });

  it("opens a view-only bundle in the viewer with the PDF first and stages nothing", async () => {
    const earlier = [stagedFile("unsaved.bin", [9])];
    const pdf = utf8("%PDF-1.7 body");
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);
    const csv = utf8("a,b\n1,2\n");
    const { harness, unsealedResults, objectUrls, run } = setup({
      state: { stagedFiles: earlier },
      unseal: unsealedV2Record({
        viewOnlyNoSave: true,
        expiresAtUnix: 1_766_200_000,
        fileName: null,
        bundledFiles: [
          { fileName: "contract.pdf", mimeType: "application/pdf", bytesB64: b64(pdf) },
          { fileName: "photo.png", mimeType: "image/png", bytesB64: b64(png) },
          { fileName: "table.csv", mimeType: "text/csv", bytesB64: b64(csv) },
        ],
      }),
    });
    harness.screen.stagedRef.current = earlier;
    await run();

    const viewer = harness.state.viewerState as RamViewerState;
    expect(viewer.items.map(({ kind, fileName }) => [kind, fileName])).toEqual([
      ["pdf", "contract.pdf"],
      ["image", "photo.png"],
      ["text", "table.csv"],
    ]);
    expect(viewer.items.map((item) => [...item.bytes])).toEqual([[...pdf], [...png], [...csv]]);
    expect(viewer.activeIndex).toBe(0);
    expect(viewer.expiresAtUnix).toBe(1_766_200_000);
    expect(viewer.watermarkLabel).toBe("QOR-ZELVAR RAM-ONLY · NO-DISK · ID 01234567 · 2026-12-19T07:41Z");
    expect(harness.screen.viewerRef.current).toBe(viewer);
    expect(harness.state.stagedFiles).toBe(earlier);
    expect(harness.state.receiveBanner).toBe(
      "PC保存禁止（RAM内閲覧専用）で復号完了 · サーバー上の鍵シャード ks と暗号文は完全消滅済み（ディスク・ゴミ箱書込 0 B）",
    );
    expect(objectUrls.revoked).toEqual([]);
    const [result] = unsealedResults;
    for (const file of result.bundledFiles) expect(allZero(file.bytes)).toBe(true);
  });

  it("opens a nameless view-only payload as confidential-memo.txt, naming the mandatory expiry when not burnt", async () => {
    const { harness, run } = setup({
      burn: burnAnswer({ burned: false }),
      unseal: unsealedV2Record({
        viewOnlyNoSave: true,
        fileName: null,
        mimeType: "text/plain;charset=utf-8",
        payloadBytesB64: b64(utf8("見るだけ")),
      }),
    });
    await run();
    const [item] = harness.state.viewerState?.items ?? [];
    expect(item).toMatchObject({ kind: "text", fileName: "confidential-memo.txt", textPreview: "見るだけ" });
    expect(harness.state.shownText).toBeNull();
    expect(harness.state.receiveBanner).toBe(
      "PC保存禁止（RAM内閲覧専用）で復号完了 · 必須の時限消滅期限まで有効（ディスク・ゴミ箱書込 0 B）",
    );
  });

  it("warns of earlier unfinished leases and still delivers the payload", async () => {
    const { harness, run } = setup({ download: octetDownload({ "x-qor-incomplete-leases": "2" }) });
    await run();
    expect(harness.state.canaryLeaseCount).toBe(2);
    expect(harness.state.stagedFiles).toHaveLength(1);
  });

  it("opens a version 1 envelope that came as JSON, with the lease only in the body", async () => {
    const envelopeJson = '{"version":1,"envelope_id":"x"}';
    const { harness, run } = setup({
      download: { headers: { "content-type": "application/json" }, json: { envelopeJson, leaseToken: "lease-json" } },
    });
    await run();
    expect(commandArgs(harness, "unseal_v2_payload")).toEqual([
      { wireOrJsonB64: envelopeJson, isBinaryV2: false, dkFragment, pin: null, serverShardKsHex: null },
    ]);
  });

  it.each([
    ["an empty ps as no salt", "&ps=", null],
    ["a PIN salt, trimmed", "&ps=%20c2FsdHNhbHRzYWx0c2FsdA", "c2FsdHNhbHRzYWx0c2FsdA"],
  ])("derives the proof with %s", async (_label, suffix, salt) => {
    const { harness, run } = setup({
      state: { linkText: `qorzelvar://unseal#id=${envelopeId}&dk=${dkFragment}${suffix}`, receivePin: "7777" },
    });
    await run();
    expect(commandArgs(harness, "derive_unseal_proof_v2")).toEqual([{ dkFragment, pinSaltB64url: salt, pin: "7777" }]);
  });

  it("checks the endpoint before the link", async () => {
    const { harness, fake, run } = setup({ state: { edgeUrl: "http://192.168.1.5:8787", linkText: "#dk=only" } });
    expect(await run()).toBe(false);
    expect(harness.state.errorText).toBe("Edge URL は https:// または localhost/127.0.0.1 のみ許可されます。");
    expect(fake.requests).toEqual([]);
  });

  it("fails on a link without its id before any network or native call", async () => {
    const { harness, fake, run } = setup({ state: { linkText: `qorzelvar://unseal#dk=${dkFragment}` } });
    expect(await run()).toBe(false);
    expect(harness.state.errorText).toBe("受取キー内の #id=...&dk=... が見つかりません。");
    expect(fake.requests).toEqual([]);
    expect(harness.hostCalls).toEqual([]);
    expect(harness.busyChanges).toEqual([true, false]);
  });

  it("starts afresh: clears the earlier results and wipes an open viewer, even when the receive then fails", async () => {
    const objectUrls = fakeObjectUrls();
    const openItem = buildViewerItem("p.png", "image/png", new Uint8Array([4, 4]), objectUrls.urls);
    const openViewer: RamViewerState = { expiresAtUnix: 0, items: [openItem], activeIndex: 0, watermarkLabel: "wm" };
    const { harness, run, objectUrls: flowUrls } = setup({
      state: {
        receiveBanner: "earlier banner",
        shownText: "earlier memo",
        canaryLeaseCount: 4,
        burnReceipt: "{}",
        viewerState: openViewer,
        viewerSecondsLeft: 100,
        errorText: "earlier failure",
      },
      download: { status: 410, json: { code: "GONE" } },
    });
    harness.screen.viewerRef.current = openViewer;
    expect(await run()).toBe(false);

    expect(harness.state.errorText).toBe(
      "このリンクは既に完全消滅（期限満了・DL後消滅・または緊急抹消）しており、サーバー上にデータも鍵も一切存在しません（100%復元不能）。",
    );
    expect(harness.state).toMatchObject({
      receiveBanner: null,
      shownText: null,
      canaryLeaseCount: 0,
      burnReceipt: null,
      viewerState: null,
      viewerSecondsLeft: null,
    });
    expect(allZero(openItem.bytes)).toBe(true);
    expect(flowUrls.revoked).toEqual(["blob:test/1"]);
    expect(harness.screen.viewerRef.current).toBeNull();
  });

  it("keeps the canary count and the burn receipt when the unseal fails", async () => {
    const { harness, run } = setup({
      download: octetDownload({ "x-qor-prior-incomplete-leases": "1" }),
      burn: burnAnswer({ burned: true, auditReceipt: { id: 1 } }),
      unseal: () => {
        throw "ephemeral server key shard required for split-key unsealing";
      },
    });
    expect(await run()).toBe(false);
    expect(harness.state.errorText).toBe("ephemeral server key shard required for split-key unsealing");
    expect(harness.state.canaryLeaseCount).toBe(1);
    expect(harness.state.burnReceipt).toBe('{\n  "id": 1\n}');
    expect(harness.state.receiveBanner).toBeNull();
  });

  it("stops on a refused burn without unsealing", async () => {
    const { harness, fake, run } = setup({ burn: { status: 403, json: { code: "LEASE_MISMATCH" } } });
    expect(await run()).toBe(false);
    expect(harness.state.errorText).toBe("サーバー消滅・鍵交換に失敗 (HTTP 403: LEASE_MISMATCH)");
    expect(fake.requests.filter((request) => request.url === burnUrl)).toHaveLength(1);
    expect(commandArgs(harness, "unseal_v2_payload")).toEqual([]);
  });

  it("retries the burn with the default waits before unsealing", async () => {
    vi.useFakeTimers();
    const { harness, fake, run } = setup({
      burn: [{ status: 503, json: {} }, new TypeError("Load failed"), burnAnswer({ burned: true })],
    });
    const finished = run();
    await vi.advanceTimersByTimeAsync(399);
    expect(fake.requests.filter((request) => request.url === burnUrl)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.requests.filter((request) => request.url === burnUrl)).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1_200);
    expect(await finished).toBe(true);
    expect(fake.requests.filter((request) => request.url === burnUrl)).toHaveLength(3);
    expect(harness.state.stagedFiles).toHaveLength(1);
  });
});
