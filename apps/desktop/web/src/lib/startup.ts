import type { ZeroFootprintStatusDto } from "./bridgeRecords";
import type { NativeBridge } from "./nativeBridge";

export interface StartupHooks {
  /** The tenantHash drawn when App was created. */
  drawnTenantHash(): string;
  showFootprintStatus(status: ZeroFootprintStatusDto): void;
  adoptStoredTenantHash(tenantHash: string): void;
  adoptDefaultVaultDir(folder: string): void;
}

async function showStatus(bridge: NativeBridge, hooks: StartupHooks): Promise<void> {
  try {
    hooks.showFootprintStatus(await bridge.zeroFootprintStatus());
  } catch {
    // Without a status the footnote keeps showing 0 bytes.
  }
}

async function loadOrStoreCredential(bridge: NativeBridge, hooks: StartupHooks): Promise<void> {
  let stored;
  try {
    stored = await bridge.loadTeamCredential();
  } catch {
    // The drawn identifier stays in use unstored, until the next folder choice or settings save stores it.
    return;
  }
  const storedFolder = stored?.defaultVaultDir ?? null;
  if (stored === null || stored.tenantHash.length === 0) {
    try {
      await bridge.saveTeamCredential({ tenantHash: hooks.drawnTenantHash(), defaultVaultDir: storedFolder });
    } catch {
      // A settings file that cannot be written only means the next start draws a new identifier.
    }
  } else {
    hooks.adoptStoredTenantHash(stored.tenantHash);
  }
  if (storedFolder !== null && storedFolder.length > 0) hooks.adoptDefaultVaultDir(storedFolder);
}

/** The start-up work of App: the status footnote and the installation identifier, each on its own. */
export async function runStartup(bridge: NativeBridge, hooks: StartupHooks): Promise<void> {
  await Promise.all([showStatus(bridge, hooks), loadOrStoreCredential(bridge, hooks)]);
}
