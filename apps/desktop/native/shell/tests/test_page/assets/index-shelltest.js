// The shell's test page: the window frame's outline, the status footnote read through the native
// bridge, and the installation identifier stored at start, as the real front end does.
const host = window.__QOR_ZELVAR_HOST__;

function element(tag, attributes, children = []) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  for (const child of children) node.append(child);
  return node;
}

const footnote = element('p', { class: 'footnote', 'data-testid': 'footnote' }, ['残存 0 B · Wire v2 PQC']);
const banner = element('p', { class: 'error-banner', role: 'alert', hidden: '' });
const navigation = element('nav', { 'aria-label': 'メインナビゲーション' }, [
  element('button', { type: 'button' }, ['送信']),
  element('button', { type: 'button' }, ['受信']),
  element('button', { type: 'button' }, ['受取ポスト']),
]);
document.getElementById('root').append(
  element('div', { class: 'frame' }, [
    element('div', { class: 'window-drag-strip', 'data-qz-drag-region': '' }),
    element('aside', { class: 'sidebar', 'data-qz-drag-region': '' }, [
      element('div', { class: 'brand', 'data-qz-drag-region': '' }, ['Qor-Zelvar']),
      navigation,
      element('div', { class: 'sidebar-foot' }, [element('button', { type: 'button' }, ['設定・プラン']), footnote]),
    ]),
    element('main', { class: 'workspace' }, [element('h1', {}, ['送信']), banner]),
  ]),
);

function showError(error) {
  banner.textContent = String(error);
  banner.hidden = false;
}

function newTenantHash() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return 'th_' + Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

async function start() {
  if (!host) throw new Error('no native host');
  const status = await host.invoke('zero_footprint_status', {});
  footnote.textContent = `残存 ${status.localDbBytes} B · Wire v2 PQC`;
  const stored = await host.invoke('load_team_credential', {});
  if (!stored || !stored.tenantHash) {
    await host.invoke('save_team_credential', {
      credential: { tenantHash: newTenantHash(), defaultVaultDir: stored ? stored.defaultVaultDir : null },
    });
  }
  document.documentElement.dataset.started = 'true';
}

start().catch((error) => {
  document.documentElement.dataset.started = 'failed';
  showError(error);
});

// For the window test: the lazily loaded script and its module worker, as the PDF library uses them.
window.qzShellTestPage = Object.freeze({
  async echoThroughWorker(text) {
    const { echoThroughWorker } = await import('./pdf-shelltest.js');
    return echoThroughWorker(text);
  },
});
