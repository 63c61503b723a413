import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  deferred, fails, flush, installPageApi, protectedStorage, removePageApi,
} from './support/page-api.js';

const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36';
const MAC_UA = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15';
const HOSTILE = '<img src=x onerror="window.__pwned=1">&"\'';

const $ = (selector) => document.querySelector(selector);
const buttons = () => [...document.querySelectorAll('#wz-nav button')].map((b) => b.textContent);
const buttonKinds = () => [...document.querySelectorAll('#wz-nav button')].map((b) => b.className);
const dots = () => [...document.querySelectorAll('#wz-dots span')].map((d) => d.className.replace('wz-dot', '').trim() || 'later');
const heading = () => $('#wz-body h2').textContent;

function press(label) {
  const button = [...document.querySelectorAll('#wz-nav button')].find((b) => b.textContent === label);
  if (!button) throw new Error(`no button "${label}" among ${buttons().join(', ')}`);
  button.click();
}

let api;
let secrets;
let wizard;

function nativeSide(overrides = {}) {
  const storage = protectedStorage();
  secrets = storage.secrets;
  return installPageApi({
    ...storage.handlers,
    whisper_model_status: () => ({ model: 'medium', ready: false, path: '' }),
    check_system_audio: () => ({ available: false, device: null }),
    download_whisper_model: () => null,
    install_blackhole: fails('BlackHole-Installation ist nur auf macOS verfügbar.'),
    ...overrides,
  });
}

// Loads the wizard afresh (its step list is fixed when the script loads) and starts a run.
async function start({ userAgent = WINDOWS_UA, ...overrides } = {}) {
  Object.defineProperty(navigator, 'userAgent', { value: userAgent, configurable: true });
  vi.resetModules();
  wizard = await import('../../web/src/wizard.js');
  api = nativeSide(overrides);
  const run = wizard.runSetupWizard();
  await flush();
  return { run };
}

async function goTo(title) {
  const guard = 10;
  for (let i = 0; i < guard && heading() !== title; i += 1) {
    const label = ['Los geht\'s', 'Weiter', 'Trotzdem weiter', 'Überspringen', 'Berechtigung anfragen'].find((l) => buttons().includes(l));
    press(label);
    await flush();
  }
  expect(heading()).toBe(title);
}

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  removePageApi();
  vi.unstubAllGlobals();
});

describe('steps', () => {
  it('on Windows runs five steps and moves the dots along', async () => {
    await start();
    expect($('#wz-overlay')).not.toBeNull();
    expect(dots()).toEqual(['current', 'later', 'later', 'later', 'later']);
    expect(heading()).toBe('Willkommen bei Vorblant Desktop');
    expect($('#wz-body').textContent).toContain('vollständig lokal');
    expect($('#wz-body strong').textContent).toBe('vollständig lokal');
    expect(buttons()).toEqual(["Los geht's"]);
    press("Los geht's");
    expect(heading()).toBe('Mikrofon-Zugriff');
    expect(dots()).toEqual(['done', 'current', 'later', 'later', 'later']);
    expect(buttons()).toEqual(['Zurück', 'Berechtigung anfragen']);
    press('Zurück');
    expect(dots()).toEqual(['current', 'later', 'later', 'later', 'later']);
    await goTo('Transkriptions-Modell');
    expect(dots()).toEqual(['done', 'done', 'current', 'later', 'later']);
    expect(api.commands()).not.toContain('check_system_audio');
  });

  it('on a Mac adds the system-audio step with its driver check', async () => {
    await start({ userAgent: MAC_UA, check_system_audio: () => ({ available: true, device: 'BlackHole 2ch' }) });
    expect(dots()).toHaveLength(6);
    await goTo('System-Audio (optional)');
    expect($('#wz-bh-status').textContent).toBe('✓ BlackHole 2ch ist bereits installiert');
    expect($('#wz-bh-status').className).toBe('wz-status success');
    expect(buttons()).toEqual(['Zurück', 'Weiter']);
  });

  it('the user agent check is case-sensitive', async () => {
    await start({ userAgent: 'Mozilla/5.0 (mac os x)' });
    expect(dots()).toHaveLength(5);
  });

  it('"Loslegen" stores the setup state, removes the overlay and resolves the run', async () => {
    const { run } = await start();
    let done = false;
    run.then(() => { done = true; });
    await goTo('Vorblant Desktop ist bereit');
    expect(buttons()).toEqual(['Loslegen']);
    await flush();
    expect(done).toBe(false);
    expect(localStorage.getItem('setup_complete')).toBeNull();
    press('Loslegen');
    await flush();
    expect(done).toBe(true);
    expect(localStorage.getItem('setup_complete')).toBe('1');
    expect($('#wz-overlay')).toBeNull();
  });
});

describe('microphone', () => {
  it('a granted request stops the tracks at once and shows the success box', async () => {
    const stop = vi.fn();
    const getUserMedia = vi.fn(async () => ({ getTracks: () => [{ stop }, { stop }] }));
    vi.stubGlobal('navigator', { userAgent: WINDOWS_UA, mediaDevices: { getUserMedia } });
    await start();
    await goTo('Mikrofon-Zugriff');
    expect($('#wz-mic-status').textContent).toBe('Noch keine Berechtigung erteilt');
    expect($('#wz-mic-status').className).toBe('wz-status neutral');
    press('Berechtigung anfragen');
    await flush();
    expect(getUserMedia).toHaveBeenCalledWith({ audio: true, video: false });
    expect(stop).toHaveBeenCalledTimes(2);
    expect($('#wz-mic-status').textContent).toBe('✓ Mikrofon-Zugriff erteilt');
    expect($('#wz-mic-status').className).toBe('wz-status success');
    expect(buttons()).toEqual(['Zurück', 'Weiter']);
    press('Zurück');
    press("Los geht's");
    expect($('#wz-mic-status').className).toBe('wz-status success');
  });

  it('a refusal shows the error box and "Trotzdem weiter"', async () => {
    const getUserMedia = vi.fn(async () => { throw new DOMException('denied', 'NotAllowedError'); });
    vi.stubGlobal('navigator', { userAgent: WINDOWS_UA, mediaDevices: { getUserMedia } });
    await start();
    await goTo('Mikrofon-Zugriff');
    press('Berechtigung anfragen');
    await flush();
    expect($('#wz-mic-status').className).toBe('wz-status error');
    expect($('#wz-mic-status').textContent)
      .toBe('✗ Zugriff verweigert – bitte Systemeinstellungen → Datenschutz → Mikrofon prüfen');
    expect(buttons()).toEqual(['Zurück', 'Trotzdem weiter']);
    expect(buttonKinds()).toEqual(['wz-btn secondary', 'wz-btn ghost']);
  });
});

describe('system-audio driver on a Mac', () => {
  it('a failed installation shows the native text and offers a retry', async () => {
    await start({ userAgent: MAC_UA });
    await goTo('System-Audio (optional)');
    expect(buttons()).toEqual(['Zurück', 'Überspringen', 'Automatisch installieren']);
    press('Automatisch installieren');
    await flush();
    expect($('#wz-bh-progress').textContent).toBe('Fehler: BlackHole-Installation ist nur auf macOS verfügbar.');
    expect(buttons()).toEqual(['Zurück', 'Überspringen', 'Erneut versuchen']);
    expect(api.listenerCount('blackhole-download-progress')).toBe(0);
    press('Erneut versuchen');
    expect($('#wz-bh-progress').textContent).toBe('');
    expect(buttons()).toEqual(['Zurück', 'Überspringen', 'Automatisch installieren']);
  });

  it('shows the progress while installing and the success after it', async () => {
    const install = deferred();
    await start({ userAgent: MAC_UA, install_blackhole: () => install.promise });
    await goTo('System-Audio (optional)');
    press('Automatisch installieren');
    expect(buttons()).toEqual([]);
    expect($('#wz-bh-status').className).toBe('wz-status info');
    expect($('#wz-bh-status').textContent).toBe('Vorbereitung…');
    await flush();
    api.emit('blackhole-download-progress', 37);
    expect($('#wz-bh-progress').textContent).toBe('Herunterladen… 37%');
    api.emit('blackhole-download-progress', 100);
    expect($('#wz-bh-progress').textContent).toBe('Installiere – macOS-Passwort erforderlich…');
    install.resolve(null);
    await flush();
    expect($('#wz-bh-status').textContent).toBe('✓ BlackHole 2ch erfolgreich installiert');
    expect($('#wz-bh-progress').textContent).toBe('');
    expect(api.listenerCount('blackhole-download-progress')).toBe(0);
    await goTo('Vorblant Desktop ist bereit');
    expect($('.wz-summary').textContent).toContain('✓ BlackHole 2ch installiert');
  });
});

describe('speech model', () => {
  const rows = () => [...document.querySelectorAll('#wz-model-list [data-model]')];
  const status = () => $('#wz-whisper-status').textContent;
  const row = (id) => $(`#wz-model-list [data-model="${id}"]`);

  it('lists the four models with the recommended pill and "medium" selected', async () => {
    await start();
    await goTo('Transkriptions-Modell');
    expect(rows().map((r) => r.dataset.model)).toEqual(['base', 'small', 'medium', 'large-v3']);
    expect(row('medium').classList.contains('selected')).toBe(true);
    expect(row('medium').textContent).toContain('Empfohlen');
    expect(row('base').textContent).not.toContain('Empfohlen');
    expect(row('large-v3').textContent.replace(/\s+/g, ' ').trim()).toBe('Large v3 Höchste Qualität 3,0 GB');
    expect(document.querySelector('.wz-downloaded')).toBeNull();
    expect(status()).toBe('');
    expect(buttons()).toEqual(['Zurück', 'Überspringen', 'Herunterladen & weiter']);
  });

  it('a model the native side already has is selected, marked and ready', async () => {
    await start({ whisper_model_status: () => ({ model: 'small', ready: true, path: '/m/ggml-small.bin' }) });
    await goTo('Transkriptions-Modell');
    expect(row('small').classList.contains('selected')).toBe(true);
    expect(row('small').textContent).toContain('✓ heruntergeladen');
    expect(status()).toBe('✓ Modell "small" ist bereit');
    expect(buttons()).toEqual(['Zurück', 'Überspringen', 'Weiter']);

    row('base').click();
    expect(row('base').classList.contains('selected')).toBe(true);
    expect(row('small').classList.contains('selected')).toBe(false);
    expect(status()).toBe('');
    expect(buttons()).toEqual(['Zurück', 'Überspringen', 'Herunterladen & weiter']);

    row('small').querySelector('.wz-model-desc').click();
    expect(status()).toBe('✓ Modell "small" ist bereit');
    await goTo('Vorblant Desktop ist bereit');
    expect($('.wz-summary').textContent).toContain('✓ Whisper-Modell "small" heruntergeladen');
  });

  it.each([
    ['fails', fails('Sperre vergiftet')],
    ['answers not ready', () => ({ model: 'small', ready: false, path: '' })],
  ])('when the status query %s nothing is on disk and "medium" is selected', async (_, query) => {
    await start({ whisper_model_status: query });
    await goTo('Transkriptions-Modell');
    expect(row('medium').classList.contains('selected')).toBe(true);
    expect(document.querySelector('.wz-downloaded')).toBeNull();
  });

  it('downloads the selected model, follows its events and ends the subscriptions', async () => {
    await start();
    await goTo('Transkriptions-Modell');
    row('base').click();
    press('Herunterladen & weiter');
    expect(buttons()).toEqual([]);
    expect(status()).toBe('Herunterladen von "base"…');
    await flush();
    expect(api.subscriptions.slice(-3)).toEqual(['model-download-progress', 'model-download-done', 'model-download-error']);
    expect(api.argsOf('download_whisper_model')).toEqual([{ model: 'base' }]);
    api.emit('model-download-progress', 61);
    expect(status()).toBe('Herunterladen… 61%');
    api.emit('model-download-done', null);
    expect(status()).toBe('✓ Modell "base" erfolgreich heruntergeladen');
    expect(buttons()).toEqual(['Zurück', 'Weiter']);
    expect(heading()).toBe('Transkriptions-Modell');
    for (const event of ['model-download-progress', 'model-download-done', 'model-download-error']) {
      expect(api.listenerCount(event)).toBe(0);
    }
    expect(row('base').textContent).toContain('✓ heruntergeladen');
  });

  it('marks the model whose download ran, even when another row was clicked meanwhile', async () => {
    await start();
    await goTo('Transkriptions-Modell');
    press('Herunterladen & weiter');
    await flush();
    row('small').click();
    api.emit('model-download-done', null);
    expect(status()).toBe('✓ Modell "medium" erfolgreich heruntergeladen');
    expect(row('medium').textContent).toContain('✓ heruntergeladen');
    expect(row('small').textContent).not.toContain('✓ heruntergeladen');
  });

  it('a download error shows the message as text and "Erneut versuchen" downloads again at once', async () => {
    await start();
    await goTo('Transkriptions-Modell');
    press('Herunterladen & weiter');
    await flush();
    api.emit('model-download-error', `Download-Fehler: ${HOSTILE}`);
    expect(status()).toBe(`Fehler: Download-Fehler: ${HOSTILE}`);
    expect($('#wz-whisper-status img')).toBeNull();
    expect(buttons()).toEqual(['Zurück', 'Überspringen', 'Erneut versuchen']);
    api.emit('model-download-progress', 99);
    api.emit('model-download-done', null);
    expect(status()).toBe(`Fehler: Download-Fehler: ${HOSTILE}`);

    press('Erneut versuchen');
    expect(status()).toBe('Herunterladen von "medium"…');
    await flush();
    expect(api.argsOf('download_whisper_model')).toHaveLength(2);
  });

  it('a failing download command shows its text and "Erneut versuchen" draws the step again', async () => {
    await start({ download_whisper_model: fails('Unbekanntes Modell: medium') });
    await goTo('Transkriptions-Modell');
    press('Herunterladen & weiter');
    await flush();
    expect(status()).toBe('Fehler: Unbekanntes Modell: medium');
    expect(api.listenerCount('model-download-done')).toBe(0);
    press('Erneut versuchen');
    expect(status()).toBe('');
    expect(buttons()).toEqual(['Zurück', 'Überspringen', 'Herunterladen & weiter']);
    expect(api.argsOf('download_whisper_model')).toHaveLength(1);
  });

  it('leaving the step ends a running download\'s subscriptions', async () => {
    await start();
    await goTo('Transkriptions-Modell');
    press('Herunterladen & weiter');
    await flush();
    expect(api.listenerCount('model-download-progress')).toBe(1);
    wizard.renderWizardStep();
    expect(api.listenerCount('model-download-progress')).toBe(0);
  });

  it('a download command that fails after the step was left leaves the new step alone', async () => {
    const answer = deferred();
    await start({ download_whisper_model: () => answer.promise });
    await goTo('Transkriptions-Modell');
    press('Herunterladen & weiter');
    await flush();
    row('small').click();
    press('Zurück');
    await flush();
    answer.reject('Download-Fehler: timeout');
    await flush();
    expect(heading()).toBe('Mikrofon-Zugriff');
    expect(buttons()).toEqual(['Zurück', 'Berechtigung anfragen']);
  });
});

describe('AI key', () => {
  it.each([
    ['an empty key', ''],
    ['a blank key', '   '],
  ])('"Speichern & weiter" with %s stores nothing', async (_, key) => {
    await start();
    await goTo('KI-Integration (optional)');
    $('#wz-llm-provider').value = 'anthropic';
    $('#wz-llm-key').value = key;
    press('Speichern & weiter');
    await flush();
    expect(heading()).toBe('Vorblant Desktop ist bereit');
    expect(api.commands()).not.toContain('secret_set');
    expect(localStorage.getItem('llm_provider')).toBeNull();
  });

  it('"Speichern & weiter" stores the provider and the trimmed key in the protected storage', async () => {
    await start();
    await goTo('KI-Integration (optional)');
    expect($('#wz-llm-provider').value).toBe('openai');
    expect($('#wz-llm-key').placeholder).toBe('sk-…');
    $('#wz-llm-provider').value = 'anthropic';
    $('#wz-llm-key').value = '  sk-ant-123 ';
    press('Speichern & weiter');
    await flush();
    expect(api.argsOf('secret_set')).toEqual([{ key: 'llm_api_key', value: 'sk-ant-123' }]);
    expect(localStorage.getItem('llm_provider')).toBe('anthropic');
    expect(localStorage.getItem('llm_api_key')).toBeNull();
    expect($('.wz-summary').textContent).toContain('✓ API-Key gespeichert');
  });

  it('"Überspringen" stores nothing', async () => {
    await start();
    await goTo('KI-Integration (optional)');
    $('#wz-llm-key').value = 'sk-abc';
    press('Überspringen');
    await flush();
    expect(api.commands()).not.toContain('secret_set');
    expect(localStorage.getItem('llm_provider')).toBeNull();
    expect($('.wz-summary')).toBeNull();
  });

  it('without a protected storage it goes on and the summary claims no key', async () => {
    await start({ secret_set: fails('Der geschützte Speicher des Systems ist nicht erreichbar.') });
    await goTo('KI-Integration (optional)');
    $('#wz-llm-key').value = 'sk-abc';
    press('Speichern & weiter');
    await flush();
    expect(heading()).toBe('Vorblant Desktop ist bereit');
    expect($('.wz-summary')).toBeNull();
  });

  it('pre-fills the stored provider and key; a key left in local storage moves over', async () => {
    localStorage.setItem('llm_provider', 'anthropic');
    localStorage.setItem('llm_api_key', HOSTILE);
    await start();
    expect(secrets.get('llm_api_key')).toBe(HOSTILE);
    expect(localStorage.getItem('llm_api_key')).toBeNull();
    await goTo('KI-Integration (optional)');
    expect($('#wz-llm-provider').value).toBe('anthropic');
    expect($('#wz-llm-key').value).toBe(HOSTILE);
    press('Überspringen');
    expect($('.wz-summary').textContent).toBe('✓ API-Key gespeichert');
  });
});

describe('summary and escaping', () => {
  it.each([
    ['&', '&amp;'],
    ['<b>"x"</b>', '&lt;b&gt;&quot;x&quot;&lt;/b&gt;'],
    ["it's", "it's"],
    ['&lt;', '&amp;lt;'],
  ])('escapeHtml(%j) is %j', async (text, escaped) => {
    await start();
    expect(wizard.escapeHtml(text)).toBe(escaped);
  });

  it('lists only what holds, in order, and leaves the box out when nothing does', async () => {
    await start({ whisper_model_status: () => ({ model: 'large-v3', ready: true, path: '' }) });
    secrets.set('llm_api_key', 'sk-x');
    await goTo('Vorblant Desktop ist bereit');
    // The key was read when the run began, before it was stored.
    expect([...document.querySelectorAll('.wz-summary div')].map((d) => d.textContent))
      .toEqual(['✓ Whisper-Modell "large-v3" heruntergeladen']);
    expect($('#wz-body').textContent).toContain('Nicht konfigurierte Optionen können jederzeit in den Einstellungen nachgeholt werden.');
    expect(buttons()).toEqual(['Loslegen']);
  });

  it('shows a model name from the native side as text in the summary', async () => {
    await start({ whisper_model_status: () => ({ model: HOSTILE, ready: true, path: '' }) });
    await goTo('Vorblant Desktop ist bereit');
    expect($('.wz-summary').textContent).toBe(`✓ Whisper-Modell "${HOSTILE}" heruntergeladen`);
    expect($('.wz-summary img')).toBeNull();
  });
});
