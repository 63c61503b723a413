// The first-run setup wizard: a full-window overlay above the start page that walks through
// the microphone permission, the system-audio driver (macOS), the speech model and an optional
// AI key, and resolves once the user presses "Loslegen".
import { errorText, invoke, listen } from './api.js';
import { LLM_KEY, readSecret, writeSecret } from './secrets.js';

export function escapeHtml(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

export const whisperModels = [
  { id: 'base', label: 'Base', size: '140 MB', description: 'Schnell, für Tests' },
  { id: 'small', label: 'Small', size: '470 MB', description: 'Gute Balance' },
  { id: 'medium', label: 'Medium', size: '1,5 GB', description: 'Empfohlen für den Alltag' },
  { id: 'large-v3', label: 'Large v3', size: '3,0 GB', description: 'Höchste Qualität' },
];

const isMac = navigator.userAgent.includes('Mac OS');
const steps = ['welcome', 'microphone', ...(isMac ? ['blackhole'] : []), 'whisper', 'llm', 'complete'];
const PROVIDERS = ['openai', 'anthropic'];
const GREEN = '#10b981';
const RED = '#ef4444';
const LIGHT_BLUE = '#93c5fd';

let stepIndex = 0;
let micGranted = false;
let blackholeInstalled = false;
let selectedModel = 'medium';
let downloadedModel = '';
let storedKey = null;
let pendingUnlisten = [];
// Counts renders, so an answer that arrives after its step was left draws nothing.
let generation = 0;
let finishRun = null;

function byId(id) {
  return document.getElementById(id);
}

// A failed unsubscribe changes nothing for the page: its handler is dropped either way.
function unsubscribe(unlisten) {
  try {
    Promise.resolve(unlisten()).catch(() => {});
  } catch {
    // already gone
  }
}

function endSubscriptions() {
  const unlistens = pendingUnlisten;
  pendingUnlisten = [];
  unlistens.forEach(unsubscribe);
}

// Subscribes for the current step; the subscription ends when the step is left.
async function subscribe(event, handler) {
  const gen = generation;
  const unlisten = await listen(event, handler);
  if (gen === generation) pendingUnlisten.push(unlisten);
  else unsubscribe(unlisten);
}

function setStatus(element, kind, text) {
  element.className = `wz-status ${kind}`;
  element.textContent = text;
}

function setLine(element, color, text) {
  element.style.color = color;
  element.textContent = text;
}

function button(label, kind, onClick) {
  return { label, kind, onClick };
}

function setButtons(buttons) {
  const nav = byId('wz-nav');
  nav.replaceChildren(...buttons.map(({ label, kind, onClick }) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = `wz-btn ${kind}`;
    b.textContent = label;
    b.addEventListener('click', onClick);
    return b;
  }));
}

const next = () => {
  stepIndex += 1;
  renderWizardStep();
};
const back = () => {
  stepIndex -= 1;
  renderWizardStep();
};
const backButton = () => button('Zurück', 'secondary', back);
const nextButton = () => button('Weiter', 'primary', next);
const skipButton = () => button('Überspringen', 'ghost', next);

function drawDots() {
  byId('wz-dots').replaceChildren(...steps.map((_, i) => {
    const dot = document.createElement('span');
    dot.className = i === stepIndex ? 'wz-dot current' : i < stepIndex ? 'wz-dot done' : 'wz-dot';
    return dot;
  }));
}

// --- steps ----------------------------------------------------------------------------------

function renderWelcome(body) {
  body.innerHTML = `<div class="wz-center">
    <div class="wz-symbol">🎙️</div>
    <h2>Willkommen bei Vorblant Desktop</h2>
    <p>Die App nimmt deine Meetings auf, transkribiert sie <strong>vollständig lokal</strong> und extrahiert automatisch Aufgaben für deine Vorblant-Listen.</p>
    <p class="wz-dim">Audiodaten verlassen deinen Computer nie – kein Cloud-Upload.</p>
  </div>`;
  setButtons([button("Los geht's", 'primary', next)]);
}

function renderMicrophone(body) {
  body.innerHTML = `<h2>Mikrofon-Zugriff</h2>
    <p>Vorblant Desktop benötigt Zugriff auf dein Mikrofon, um Gespräche aufzuzeichnen.</p>
    <div id="wz-mic-status"></div>`;
  const status = byId('wz-mic-status');
  if (micGranted) {
    setStatus(status, 'success', '✓ Mikrofon-Zugriff erteilt');
    setButtons([backButton(), nextButton()]);
    return;
  }
  setStatus(status, 'neutral', 'Noch keine Berechtigung erteilt');
  const request = async () => {
    const gen = generation;
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true, video: false });
      for (const track of stream.getTracks()) track.stop();
      micGranted = true;
      if (gen !== generation) return;
      setStatus(status, 'success', '✓ Mikrofon-Zugriff erteilt');
      setButtons([backButton(), nextButton()]);
    } catch {
      if (gen !== generation) return;
      setStatus(status, 'error', '✗ Zugriff verweigert – bitte Systemeinstellungen → Datenschutz → Mikrofon prüfen');
      setButtons([backButton(), button('Trotzdem weiter', 'ghost', next)]);
    }
  };
  setButtons([backButton(), button('Berechtigung anfragen', 'primary', request)]);
}

function renderBlackhole(body) {
  body.innerHTML = `<h2>System-Audio <span class="wz-optional">(optional)</span></h2>
    <p>Mit <strong>BlackHole 2ch</strong> nimmt die App neben dem Mikrofon auch den Ton deines Gesprächspartners auf – ideal für Zoom, Teams und andere Meeting-Apps.</p>
    <div id="wz-bh-status"></div>
    <p id="wz-bh-progress"></p>`;
  const status = byId('wz-bh-status');
  const progress = byId('wz-bh-progress');
  if (blackholeInstalled) {
    setStatus(status, 'success', '✓ BlackHole 2ch ist bereits installiert');
    setButtons([backButton(), nextButton()]);
    return;
  }
  setStatus(status, 'neutral', 'BlackHole 2ch ist nicht installiert');
  const install = async () => {
    setButtons([]);
    setStatus(status, 'info', 'Vorbereitung…');
    try {
      await subscribe('blackhole-download-progress', (event) => {
        const percent = Number(event.payload);
        progress.textContent = percent < 100
          ? `Herunterladen… ${event.payload}%`
          : 'Installiere – macOS-Passwort erforderlich…';
      });
      await invoke('install_blackhole');
    } catch (e) {
      endSubscriptions();
      setLine(progress, RED, `Fehler: ${errorText(e)}`);
      setButtons([backButton(), skipButton(), button('Erneut versuchen', 'primary', renderWizardStep)]);
      return;
    }
    endSubscriptions();
    blackholeInstalled = true;
    setStatus(status, 'success', '✓ BlackHole 2ch erfolgreich installiert');
    setLine(progress, '', '');
    setButtons([backButton(), nextButton()]);
  };
  setButtons([backButton(), skipButton(), button('Automatisch installieren', 'primary', install)]);
}

function modelRow(model) {
  const selected = model.id === selectedModel;
  const pill = model.id === 'medium' ? '<span class="wz-pill">Empfohlen</span>' : '';
  const mark = model.id === downloadedModel ? '<span class="wz-downloaded">✓ heruntergeladen</span>' : '';
  return `<div class="wz-model${selected ? ' selected' : ''}" data-model="${escapeHtml(model.id)}">
      <div class="wz-model-text">
        <div class="wz-model-head"><span class="wz-model-label">${escapeHtml(model.label)}</span>${pill}${mark}</div>
        <div class="wz-model-desc">${escapeHtml(model.description)}</div>
      </div>
      <div class="wz-model-size">${escapeHtml(model.size)}</div>
    </div>`;
}

function drawModelList() {
  byId('wz-model-list').innerHTML = whisperModels.map(modelRow).join('');
}

function renderWhisper(body) {
  body.innerHTML = `<h2>Transkriptions-Modell</h2>
    <p>Wähle ein Whisper-Modell für die lokale Spracherkennung. Das Modell wird einmalig heruntergeladen und danach vollständig offline genutzt.</p>
    <div id="wz-model-list"></div>
    <p id="wz-whisper-status"></p>`;
  const status = byId('wz-whisper-status');

  const showChoice = () => {
    if (downloadedModel !== '' && selectedModel === downloadedModel) {
      setLine(status, GREEN, `✓ Modell "${selectedModel}" ist bereit`);
      setButtons([backButton(), skipButton(), nextButton()]);
    } else {
      setLine(status, '', '');
      setButtons([backButton(), skipButton(), button('Herunterladen & weiter', 'primary', download)]);
    }
  };

  const download = async () => {
    // The model whose download runs, whatever row is clicked meanwhile.
    const model = selectedModel;
    const gen = generation;
    setButtons([]);
    setLine(status, LIGHT_BLUE, `Herunterladen von "${model}"…`);
    try {
      await subscribe('model-download-progress', (event) => {
        setLine(status, LIGHT_BLUE, `Herunterladen… ${event.payload}%`);
      });
      await subscribe('model-download-done', () => {
        endSubscriptions();
        downloadedModel = model;
        drawModelList();
        setLine(status, GREEN, `✓ Modell "${model}" erfolgreich heruntergeladen`);
        setButtons([backButton(), nextButton()]);
      });
      await subscribe('model-download-error', (event) => {
        endSubscriptions();
        setLine(status, RED, `Fehler: ${event.payload}`);
        setButtons([backButton(), skipButton(), button('Erneut versuchen', 'primary', download)]);
      });
      await invoke('download_whisper_model', { model });
    } catch (e) {
      // The rows stay clickable meanwhile, so the user may already be on another step.
      if (gen !== generation) return;
      endSubscriptions();
      setLine(status, RED, `Fehler: ${errorText(e)}`);
      setButtons([backButton(), skipButton(), button('Erneut versuchen', 'primary', renderWizardStep)]);
    }
  };

  byId('wz-model-list').addEventListener('click', (event) => {
    const row = event.target.closest('[data-model]');
    if (!row) return;
    selectedModel = row.dataset.model;
    drawModelList();
    showChoice();
  });
  drawModelList();
  showChoice();
}

function storedProvider() {
  try {
    const provider = localStorage.getItem('llm_provider');
    return PROVIDERS.includes(provider) ? provider : 'openai';
  } catch {
    return 'openai';
  }
}

function renderLlm(body) {
  body.innerHTML = `<h2>KI-Integration <span class="wz-optional">(optional)</span></h2>
    <p>Für die KI-gestützte Aufgaben-Extraktion kannst du deinen eigenen API-Key hinterlegen. Das kann auch jederzeit später in den Einstellungen der Web-App konfiguriert werden.</p>
    <label class="wz-label" for="wz-llm-provider">Anbieter</label>
    <select id="wz-llm-provider" class="wz-field">
      <option value="openai">OpenAI</option>
      <option value="anthropic">Anthropic</option>
    </select>
    <label class="wz-label" for="wz-llm-key">API-Key</label>
    <input id="wz-llm-key" class="wz-field wz-mono" type="password" placeholder="sk-…" autocomplete="off" spellcheck="false">
    <p class="wz-small">Der Key wird ausschließlich lokal gespeichert und nicht an Server übertragen.</p>`;
  const provider = byId('wz-llm-provider');
  const keyField = byId('wz-llm-key');
  provider.value = storedProvider();
  keyField.value = storedKey ?? '';
  const save = async () => {
    const gen = generation;
    const key = keyField.value.trim();
    if (key !== '') {
      try {
        localStorage.setItem('llm_provider', provider.value);
      } catch {
        // no local storage: the provider is not kept
      }
      if (await writeSecret(LLM_KEY, key)) storedKey = key;
    }
    if (gen === generation) next();
  };
  setButtons([backButton(), skipButton(), button('Speichern & weiter', 'primary', save)]);
}

function renderComplete(body) {
  const lines = [];
  if (micGranted) lines.push('✓ Mikrofon-Zugriff erteilt');
  if (isMac && blackholeInstalled) lines.push('✓ BlackHole 2ch installiert');
  if (downloadedModel !== '') lines.push(`✓ Whisper-Modell "${downloadedModel}" heruntergeladen`);
  if (storedKey) lines.push('✓ API-Key gespeichert');
  const summary = lines.length === 0 ? ''
    : `<div class="wz-summary">${lines.map((line) => `<div>${escapeHtml(line)}</div>`).join('')}</div>`;
  body.innerHTML = `<div class="wz-center">
    <div class="wz-symbol">✅</div>
    <h2>Vorblant Desktop ist bereit</h2>
    ${summary}
    <p class="wz-muted">Nicht konfigurierte Optionen können jederzeit in den Einstellungen nachgeholt werden.</p>
  </div>`;
  setButtons([button('Loslegen', 'primary', finish)]);
}

function finish() {
  try {
    localStorage.setItem('setup_complete', '1');
  } catch {
    // no local storage: the wizard shows again at the next start
  }
  endSubscriptions();
  byId('wz-overlay')?.remove();
  generation += 1;
  const resolve = finishRun;
  finishRun = null;
  resolve?.();
}

const renderers = {
  welcome: renderWelcome,
  microphone: renderMicrophone,
  blackhole: renderBlackhole,
  whisper: renderWhisper,
  llm: renderLlm,
  complete: renderComplete,
};

export function renderWizardStep() {
  generation += 1;
  endSubscriptions();
  drawDots();
  renderers[steps[stepIndex]](byId('wz-body'));
}

function buildOverlay() {
  const overlay = document.createElement('div');
  overlay.id = 'wz-overlay';
  overlay.innerHTML = '<div class="wz-card"><div id="wz-dots"></div><div id="wz-body"></div><div id="wz-nav"></div></div>';
  return overlay;
}

export async function runSetupWizard() {
  stepIndex = 0;
  micGranted = false;
  blackholeInstalled = false;
  selectedModel = 'medium';
  downloadedModel = '';
  storedKey = null;

  const queries = [
    invoke('whisper_model_status').then((status) => {
      if (status?.ready === true && typeof status.model === 'string') {
        selectedModel = status.model;
        downloadedModel = status.model;
      }
    }),
    readSecret(LLM_KEY).then((key) => {
      storedKey = key;
    }),
  ];
  if (isMac) {
    queries.push(invoke('check_system_audio').then((check) => {
      blackholeInstalled = check?.available === true;
    }));
  }
  await Promise.allSettled(queries);

  return new Promise((resolve) => {
    finishRun = resolve;
    document.body.appendChild(buildOverlay());
    renderWizardStep();
  });
}
