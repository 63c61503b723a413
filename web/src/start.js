// The start page: first-run wizard, update banner, restoring the stored login, the login card,
// and handing the session to the hosted application in its own window.
import { errorText, invoke, listen } from './api.js';
import { auth } from './auth.js';
import { APP_HOST } from './config.js';
import { deleteSecret, migrateLegacySecrets, readSecret, SESSION_KEY, writeSecret } from './secrets.js';
import { runSetupWizard } from './wizard.js';

const DEFAULT_MODEL = 'medium';

// The hosted application's sign-in address for a session; only the two tokens travel, each
// percent-encoded as a URI component.
export function handoffUrl(accessToken, refreshToken) {
  return `https://${APP_HOST}/auth/desktop?access_token=${encodeURIComponent(accessToken)}`
    + `&refresh_token=${encodeURIComponent(refreshToken)}`;
}

export function registrationUrl() {
  return `https://${APP_HOST}/register`;
}

function appElement() {
  return document.getElementById('app');
}

function setupComplete() {
  try {
    return !!localStorage.getItem('setup_complete');
  } catch {
    return false;
  }
}

export async function openHostedApp(session) {
  const stored = { access_token: session.access_token, refresh_token: session.refresh_token };
  await writeSecret(SESSION_KEY, JSON.stringify(stored));
  await invoke('navigate_to_app', { url: handoffUrl(stored.access_token, stored.refresh_token) });
}

export function showUpdateBanner(version, url) {
  const banner = document.createElement('div');
  banner.className = 'update-banner';
  banner.innerHTML = '<span>Version <strong></strong> verfügbar</span>'
    + '<button type="button" id="update-dl">Herunterladen</button>'
    + '<button type="button" id="update-dismiss" title="Schließen">×</button>';
  banner.querySelector('strong').textContent = String(version);
  banner.querySelector('#update-dl').addEventListener('click', () => {
    invoke('open_url', { url }).catch(() => {});
  });
  banner.querySelector('#update-dismiss').addEventListener('click', () => banner.remove());
  document.body.appendChild(banner);
}

async function checkForUpdate() {
  try {
    const info = await invoke('check_for_update');
    if (info?.available === true) showUpdateBanner(info.latestVersion, info.downloadUrl);
  } catch {
    // no network or no release: nothing to offer
  }
}

// True when the stored session was accepted and handed off.
async function restoreSession() {
  const stored = await readSecret(SESSION_KEY);
  if (stored === null) return false;
  try {
    const tokens = JSON.parse(stored);
    const { data, error } = await auth.setSession({
      access_token: tokens.access_token,
      refresh_token: tokens.refresh_token,
    });
    // A session the service refuses stays stored and is tried again at the next start.
    if (error || !data?.session) return false;
    await openHostedApp(data.session);
    return true;
  } catch {
    await deleteSecret(SESSION_KEY);
    return false;
  }
}

const CARD = `
<div class="login-card">
  <div class="login-logo">Vorblant</div>
  <div class="login-subtitle">Desktop App</div>
  <form id="login-form">
    <input id="email" type="email" placeholder="E-Mail" required autocomplete="email">
    <input id="password" type="password" placeholder="Passwort" required autocomplete="current-password">
    <button id="submit-btn" type="submit">Einloggen</button>
  </form>
  <p id="error-msg" class="login-error"></p>
  <p class="login-register">Noch kein Konto? <a href="#" id="register-link">Kostenlos registrieren</a></p>
  <div class="whisper-status">
    <span class="whisper-dot"></span>
    <span class="whisper-text">Whisper-Modell <strong></strong>: <span class="whisper-state"></span></span>
  </div>
  <p id="download-progress"></p>
</div>`;

function wireLoginForm(card) {
  const form = card.querySelector('#login-form');
  const button = card.querySelector('#submit-btn');
  const errorLine = card.querySelector('#error-msg');
  const fail = (message) => {
    button.disabled = false;
    button.textContent = 'Einloggen';
    errorLine.textContent = message || 'Unbekannter Fehler';
  };
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const email = card.querySelector('#email').value.trim();
    const password = card.querySelector('#password').value;
    button.disabled = true;
    button.textContent = 'Einloggen…';
    errorLine.textContent = '';
    let result;
    try {
      result = await auth.signInWithPassword({ email, password });
    } catch (e) {
      fail(errorText(e));
      return;
    }
    const { data, error } = result;
    if (error || !data?.session) {
      fail(error?.message);
      return;
    }
    try {
      await openHostedApp(data.session);
    } catch (e) {
      // The hosted application didn't open: say why and let the user try again.
      fail(errorText(e));
    }
  });
}

function wireModelDownload(card, model) {
  const link = card.querySelector('#download-link');
  const progress = card.querySelector('#download-progress');
  const dot = card.querySelector('.whisper-dot');
  const failed = (message) => {
    progress.textContent = `Fehler: ${message}`;
    link.textContent = 'Herunterladen';
    link.style.pointerEvents = '';
  };
  listen('model-download-progress', (event) => {
    progress.textContent = `Download: ${event.payload}%`;
  });
  listen('model-download-done', () => {
    progress.textContent = '✓ Modell bereit';
    dot.classList.replace('missing', 'ready');
  });
  listen('model-download-error', (event) => failed(String(event.payload)));
  link.addEventListener('click', (event) => {
    event.preventDefault();
    link.textContent = 'Lädt…';
    link.style.pointerEvents = 'none';
    invoke('download_whisper_model', { model }).catch((e) => failed(errorText(e)));
  });
}

export async function showLoginForm() {
  let ready = false;
  let model = DEFAULT_MODEL;
  try {
    const status = await invoke('whisper_model_status');
    ready = status.ready === true;
    if (typeof status.model === 'string' && status.model) model = status.model;
  } catch {
    // unknown: offer the default model for download
  }

  const app = appElement();
  app.innerHTML = CARD;
  app.querySelector('.whisper-dot').classList.add(ready ? 'ready' : 'missing');
  app.querySelector('.whisper-text strong').textContent = String(model);
  const state = app.querySelector('.whisper-state');
  state.textContent = ready ? 'bereit' : 'nicht heruntergeladen';
  if (!ready) {
    const link = document.createElement('a');
    link.href = '#';
    link.id = 'download-link';
    link.textContent = 'Herunterladen';
    state.parentElement.append(' — ', link);
  }

  wireLoginForm(app);
  app.querySelector('#register-link').addEventListener('click', (event) => {
    event.preventDefault();
    invoke('navigate_to_app', { url: registrationUrl() }).catch(() => {});
  });
  if (!ready) wireModelDownload(app, model);
  app.querySelector('#email').focus();
}

export async function startLoginPage() {
  appElement().innerHTML = '<p class="loading">Lade…</p>';
  await migrateLegacySecrets();
  if (!setupComplete()) await runSetupWizard();
  checkForUpdate();
  if (await restoreSession()) return;
  await showLoginForm();
}
