import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  deferred, fails, flush, installPageApi, protectedStorage, removePageApi,
} from './support/page-api.js';

vi.mock('../../web/src/auth.js', () => ({
  auth: { signInWithPassword: vi.fn(), setSession: vi.fn() },
}));
vi.mock('../../web/src/wizard.js', () => ({ runSetupWizard: vi.fn() }));

const { auth } = await import('../../web/src/auth.js');
const { runSetupWizard } = await import('../../web/src/wizard.js');
const { APP_HOST } = await import('../../web/src/config.js');
const { handoffUrl, startLoginPage } = await import('../../web/src/start.js');

const SESSION = { access_token: 'acc+/=ß', refresh_token: 'ref-_.!~*\'()' };
const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const $ = (selector) => document.querySelector(selector);

let api;
let secrets;

// The native side: an empty protected storage, a ready model, no update.
function nativeSide(overrides = {}) {
  const storage = protectedStorage();
  secrets = storage.secrets;
  return installPageApi({
    ...storage.handlers,
    check_for_update: () => ({ available: false, latestVersion: '0.3.0', currentVersion: '0.3.0', downloadUrl: '' }),
    whisper_model_status: () => ({ model: 'small', ready: true, path: '/m/ggml-small.bin' }),
    navigate_to_app: () => null,
    download_whisper_model: () => null,
    open_url: () => null,
    ...overrides,
  });
}

async function boot(overrides) {
  api = nativeSide(overrides);
  await startLoginPage();
  await flush();
}

function storedSession() {
  return secrets.has('vb_desktop_session') ? JSON.parse(secrets.get('vb_desktop_session')) : null;
}

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  localStorage.setItem('setup_complete', '1');
  auth.signInWithPassword.mockReset();
  auth.setSession.mockReset();
  runSetupWizard.mockReset();
  runSetupWizard.mockResolvedValue(undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => removePageApi());

describe('hand-off address', () => {
  it('percent-encodes both tokens as URI components, in a fixed order', () => {
    const url = handoffUrl('a+b/c=d ü', "x-_.!~*'()y+/=?");
    expect(url).toBe(`https://${APP_HOST}/auth/desktop?access_token=a%2Bb%2Fc%3Dd%20%C3%BC&refresh_token=x-_.!~*'()y%2B%2F%3D%3F`);
    const parsed = new URL(url);
    expect([...parsed.searchParams.keys()]).toEqual(['access_token', 'refresh_token']);
    expect(parsed.searchParams.get('access_token')).toBe('a+b/c=d ü');
  });

  it('keeps "&" and "#" in a token from adding query keys', () => {
    const parsed = new URL(handoffUrl('a&refresh_token=evil#x', 'r'));
    expect([...parsed.searchParams.entries()]).toEqual([['access_token', 'a&refresh_token=evil#x'], ['refresh_token', 'r']]);
    expect(parsed.hash).toBe('');
  });
});

describe('boot', () => {
  it.each([[null], ['']])('runs the wizard first when setup_complete is %j, and checks for updates after it', async (value) => {
    if (value === null) localStorage.removeItem('setup_complete');
    else localStorage.setItem('setup_complete', value);
    const wizard = deferred();
    runSetupWizard.mockReturnValue(wizard.promise);
    api = nativeSide();
    const booting = startLoginPage();
    await flush();
    expect($('#app').textContent).toBe('Lade…');
    expect(runSetupWizard).toHaveBeenCalledTimes(1);
    expect(api.commands()).not.toContain('check_for_update');
    expect(api.commands()).not.toContain('whisper_model_status');
    wizard.resolve();
    await booting;
    expect(api.commands()).toContain('check_for_update');
    expect($('.login-card')).not.toBeNull();
  });

  it.each(['1', 'yes'])('skips the wizard when setup_complete is %j', async (value) => {
    localStorage.setItem('setup_complete', value);
    await boot();
    expect(runSetupWizard).not.toHaveBeenCalled();
    expect($('.login-card')).not.toBeNull();
  });

  it('restores a stored session with the renewed tokens and never shows the card', async () => {
    auth.setSession.mockResolvedValue({ data: { session: SESSION }, error: null });
    api = nativeSide();
    secrets.set('vb_desktop_session', JSON.stringify({ access_token: 'old-a', refresh_token: 'old-r' }));
    await startLoginPage();
    expect(auth.setSession).toHaveBeenCalledWith({ access_token: 'old-a', refresh_token: 'old-r' });
    expect(api.argsOf('navigate_to_app')).toEqual([{ url: handoffUrl(SESSION.access_token, SESSION.refresh_token) }]);
    expect(secrets.get('vb_desktop_session')).toBe(JSON.stringify(SESSION));
    expect(Object.keys(storedSession())).toEqual(['access_token', 'refresh_token']);
    expect($('.login-card')).toBeNull();
    expect(api.commands()).not.toContain('whisper_model_status');
  });

  it.each([
    ['an error', { data: { session: null }, error: { message: 'Invalid Refresh Token' } }],
    ['no session', { data: { session: null }, error: null }],
  ])('keeps a stored session the service answers with %s, and shows the card', async (_, answer) => {
    auth.setSession.mockResolvedValue(answer);
    api = nativeSide();
    secrets.set('vb_desktop_session', JSON.stringify({ access_token: 'a', refresh_token: 'r' }));
    await startLoginPage();
    expect(storedSession()).toEqual({ access_token: 'a', refresh_token: 'r' });
    expect(api.commands()).not.toContain('navigate_to_app');
    expect($('.login-card')).not.toBeNull();
  });

  it.each([
    ['text that is not JSON', 'not json', () => {}],
    ['JSON null', 'null', () => {}],
    ['a restore that throws', '{"access_token":"a","refresh_token":"r"}', () => auth.setSession.mockRejectedValue(new Error('offline'))],
    ['a failed hand-off', '{"access_token":"a","refresh_token":"r"}', () => {
      auth.setSession.mockResolvedValue({ data: { session: SESSION }, error: null });
      api.handlers.navigate_to_app = fails('Fenster konnte nicht geöffnet werden.');
    }],
  ])('deletes the stored session after %s and shows the card', async (_, stored, arrange) => {
    api = nativeSide();
    secrets.set('vb_desktop_session', stored);
    arrange();
    await startLoginPage();
    expect(secrets.has('vb_desktop_session')).toBe(false);
    expect(api.argsOf('secret_delete')).toEqual([{ key: 'vb_desktop_session' }]);
    expect($('.login-card')).not.toBeNull();
  });

  it('moves a session left in local storage into the protected storage', async () => {
    localStorage.setItem('vb_desktop_session', JSON.stringify({ access_token: 'a', refresh_token: 'r' }));
    auth.setSession.mockResolvedValue({ data: { session: null }, error: { message: 'expired' } });
    await boot();
    expect(localStorage.getItem('vb_desktop_session')).toBeNull();
    expect(storedSession()).toEqual({ access_token: 'a', refresh_token: 'r' });
    expect(auth.setSession).toHaveBeenCalledWith({ access_token: 'a', refresh_token: 'r' });
  });

  it('without a protected storage it keeps the old local value and still restores from it', async () => {
    const legacy = JSON.stringify({ access_token: 'a', refresh_token: 'r' });
    localStorage.setItem('vb_desktop_session', legacy);
    auth.setSession.mockResolvedValue({ data: { session: SESSION }, error: null });
    const unreachable = fails('Der geschützte Speicher des Systems ist nicht erreichbar.');
    await boot({ secret_set: unreachable, secret_get: unreachable, secret_delete: unreachable });
    expect(localStorage.getItem('vb_desktop_session')).toBe(legacy);
    expect(auth.setSession).toHaveBeenCalledWith({ access_token: 'a', refresh_token: 'r' });
    expect(api.argsOf('navigate_to_app')).toHaveLength(1);
  });

  it('without a protected storage and nothing stored it shows the card', async () => {
    await boot({ secret_get: fails('nicht erreichbar') });
    expect(auth.setSession).not.toHaveBeenCalled();
    expect($('.login-card')).not.toBeNull();
  });

  it('moves an AI key left in local storage even when the wizard is not run', async () => {
    localStorage.setItem('llm_api_key', 'sk-old');
    await boot();
    expect(secrets.get('llm_api_key')).toBe('sk-old');
    expect(localStorage.getItem('llm_api_key')).toBeNull();
  });
});

describe('login card', () => {
  async function submit(email, password) {
    $('#email').value = email;
    $('#password').value = password;
    $('#login-form').dispatchEvent(new Event('submit', { cancelable: true, bubbles: true }));
  }

  it('shows its fields, links and texts, with the e-mail field focused', async () => {
    await boot();
    const card = $('.login-card');
    expect(card.querySelector('.login-logo').textContent).toBe('Vorblant');
    expect(card.querySelector('.login-subtitle').textContent).toBe('Desktop App');
    const email = $('#email');
    expect([email.type, email.placeholder, email.required, email.autocomplete]).toEqual(['email', 'E-Mail', true, 'email']);
    const password = $('#password');
    expect([password.type, password.placeholder, password.required, password.autocomplete])
      .toEqual(['password', 'Passwort', true, 'current-password']);
    expect($('#submit-btn').textContent).toBe('Einloggen');
    expect($('#error-msg').className).toBe('login-error');
    expect($('#register-link').parentElement.textContent).toBe('Noch kein Konto? Kostenlos registrieren');
    expect(document.activeElement).toBe(email);
  });

  it('signs in with the trimmed e-mail and the password as typed, then hands off', async () => {
    const answer = deferred();
    auth.signInWithPassword.mockReturnValue(answer.promise);
    await boot();
    await submit('  anna@example.test \t', ' geheim ');
    expect(auth.signInWithPassword).toHaveBeenCalledWith({ email: 'anna@example.test', password: ' geheim ' });
    expect($('#submit-btn').disabled).toBe(true);
    expect($('#submit-btn').textContent).toBe('Einloggen…');
    answer.resolve({ data: { session: SESSION, user: {} }, error: null });
    await flush();
    expect(api.argsOf('navigate_to_app')).toEqual([{ url: handoffUrl(SESSION.access_token, SESSION.refresh_token) }]);
    expect(storedSession()).toEqual(SESSION);
  });

  it.each([
    ['the service message', { data: { session: null }, error: { message: 'Invalid login credentials' } }, 'Invalid login credentials'],
    ['no message', { data: { session: null }, error: {} }, 'Unbekannter Fehler'],
    ['no session and no error', { data: { session: null }, error: null }, 'Unbekannter Fehler'],
  ])('a failed sign-in shows %s and frees the form', async (_, answer, shown) => {
    auth.signInWithPassword.mockResolvedValue(answer);
    await boot();
    $('#error-msg').textContent = 'alt';
    await submit('a@b.c', 'pw');
    await flush();
    expect($('#error-msg').textContent).toBe(shown);
    expect($('#submit-btn').disabled).toBe(false);
    expect($('#submit-btn').textContent).toBe('Einloggen');
    expect(api.commands()).not.toContain('navigate_to_app');
  });

  it('shows a service message as text', async () => {
    auth.signInWithPassword.mockResolvedValue({ data: { session: null }, error: { message: HOSTILE } });
    await boot();
    await submit('a@b.c', 'pw');
    await flush();
    expect($('#error-msg').textContent).toBe(HOSTILE);
    expect($('#error-msg img')).toBeNull();
  });

  it('a hand-off that fails after signing in says why and frees the form', async () => {
    auth.signInWithPassword.mockResolvedValue({ data: { session: SESSION }, error: null });
    await boot({ navigate_to_app: fails('Ungültige Adresse') });
    await submit('a@b.c', 'pw');
    await flush();
    expect($('#error-msg').textContent).toBe('Ungültige Adresse');
    expect($('#submit-btn').disabled).toBe(false);
  });

  it('the registration link opens the registration page in the app window', async () => {
    await boot({ navigate_to_app: fails('egal') });
    const click = new MouseEvent('click', { cancelable: true, bubbles: true });
    $('#register-link').dispatchEvent(click);
    await flush();
    expect(click.defaultPrevented).toBe(true);
    expect(api.argsOf('navigate_to_app')).toEqual([{ url: `https://${APP_HOST}/register` }]);
    expect($('#error-msg').textContent).toBe('');
  });
});

describe('model status', () => {
  it('a ready model gets the green dot, no download link and no subscription', async () => {
    await boot();
    expect($('.whisper-dot').className).toBe('whisper-dot ready');
    expect($('.whisper-status').textContent.replace(/\s+/g, ' ').trim()).toBe('Whisper-Modell small: bereit');
    expect($('.whisper-status strong').textContent).toBe('small');
    expect($('#download-link')).toBeNull();
    expect(api.subscriptions).toEqual([]);
  });

  it('a missing model offers the download and follows its progress', async () => {
    await boot({ whisper_model_status: () => ({ model: 'base', ready: false, path: '' }) });
    expect($('.whisper-dot').className).toBe('whisper-dot missing');
    expect($('.whisper-status').textContent.replace(/\s+/g, ' ').trim())
      .toBe('Whisper-Modell base: nicht heruntergeladen — Herunterladen');
    const click = new MouseEvent('click', { cancelable: true, bubbles: true });
    $('#download-link').dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect($('#download-link').textContent).toBe('Lädt…');
    expect($('#download-link').style.pointerEvents).toBe('none');
    expect(api.argsOf('download_whisper_model')).toEqual([{ model: 'base' }]);
    api.emit('model-download-progress', 42);
    expect($('#download-progress').textContent).toBe('Download: 42%');
    api.emit('model-download-done', null);
    expect($('#download-progress').textContent).toBe('✓ Modell bereit');
    expect($('.whisper-dot').className).toBe('whisper-dot ready');
    expect($('.whisper-status').textContent).toContain('nicht heruntergeladen');
  });

  it('a failed status query offers "medium" for download', async () => {
    await boot({ whisper_model_status: fails('Sperre vergiftet') });
    expect($('.whisper-status strong').textContent).toBe('medium');
    expect($('.whisper-dot').className).toBe('whisper-dot missing');
    $('#download-link').click();
    expect(api.argsOf('download_whisper_model')).toEqual([{ model: 'medium' }]);
  });

  it.each([
    ['the download command fails', () => fails('Download-Fehler: 404'), null, 'Fehler: Download-Fehler: 404'],
    ['the download reports an error', () => () => null, 'Download-Fehler: timeout', 'Fehler: Download-Fehler: timeout'],
  ])('when %s the link can be used again', async (_, command, event, shown) => {
    await boot({ whisper_model_status: () => ({ model: 'base', ready: false, path: '' }), download_whisper_model: command() });
    $('#download-link').click();
    await flush();
    if (event) api.emit('model-download-error', event);
    expect($('#download-progress').textContent).toBe(shown);
    expect($('#download-link').textContent).toBe('Herunterladen');
    expect($('#download-link').style.pointerEvents).toBe('');
  });

  it('shows the model name as text', async () => {
    await boot({ whisper_model_status: () => ({ model: HOSTILE, ready: true, path: '' }) });
    expect($('.whisper-status strong').textContent).toBe(HOSTILE);
    expect($('.whisper-status img')).toBeNull();
  });
});

describe('update banner', () => {
  it('offers a newer release with the version as text', async () => {
    await boot({
      check_for_update: () => ({ available: true, latestVersion: HOSTILE, currentVersion: '0.3.0', downloadUrl: 'https://example.test/r' }),
    });
    const banner = $('.update-banner');
    expect(banner.textContent).toBe(`Version ${HOSTILE} verfügbarHerunterladen×`);
    expect(banner.querySelector('img')).toBeNull();
    $('#update-dl').click();
    expect(api.argsOf('open_url')).toEqual([{ url: 'https://example.test/r' }]);
    $('#update-dismiss').click();
    expect($('.update-banner')).toBeNull();
  });

  it.each([
    ['no newer release', () => ({ available: false })],
    ['a failed check', fails('Netzwerkfehler')],
  ])('shows nothing for %s', async (_, check) => {
    await boot({ check_for_update: check });
    expect($('.update-banner')).toBeNull();
  });
});
