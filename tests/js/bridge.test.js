import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, fails, flush, installPageApi, removePageApi } from './support/page-api.js';

const BRIDGE = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../web/bridge.js'), 'utf8');
const HOSTILE = '<img src=x onerror="window.__pwned=1">Mic';

function evaluateBridge() {
  (0, eval)(BRIDGE);
}

// Answers of an idle native side with one microphone and no system-audio device.
function idleHandlers(overrides = {}) {
  return {
    check_for_update: () => ({ available: false, latestVersion: '0.3.0', currentVersion: '0.3.0', downloadUrl: '' }),
    get_recording_state: () => ({ recording: false, paused: false }),
    check_system_audio: () => ({ available: true, device: 'BlackHole 2ch' }),
    set_audio_input: () => null,
    set_system_audio_device: () => null,
    list_audio_inputs: () => ['Mikrofon (USB)', 'BlackHole 2ch'],
    start_recording: () => null,
    pause_recording: () => null,
    resume_recording: () => null,
    stop_recording: () => ({ text: 'Hallo Welt', wav_path: '/r/a.wav', hallucination: false, dual_stream: false }),
    retranscribe_recording: () => ({ text: 'Zweiter Versuch', wav_path: '/r/a.wav', hallucination: false }),
    open_url: () => null,
    ...overrides,
  };
}

const $ = (selector) => document.querySelector(selector);
const overlay = () => $('#__vorblant-overlay');
const label = () => $('#__vorblant-label').textContent;
const notices = () => [...document.querySelectorAll('.vb-notice')].map((n) => n.textContent);

let api;
let stateEvents;
const recordState = (e) => stateEvents.push(e.detail);

async function load(overrides) {
  api = installPageApi(idleHandlers(overrides));
  evaluateBridge();
  await flush();
  return window.__vorblant;
}

async function recording(overrides) {
  const bridge = await load(overrides);
  await bridge.startRecording();
  await flush();
  stateEvents.length = 0;
  return bridge;
}

beforeEach(() => {
  delete window.__vorblantBridgeLoaded;
  delete window.__vorblant;
  delete window.__pwned;
  document.head.innerHTML = '';
  document.body.innerHTML = '';
  localStorage.clear();
  stateEvents = [];
  window.addEventListener('__vorblant-state', recordState);
});

afterEach(() => {
  window.removeEventListener('__vorblant-state', recordState);
  removePageApi();
  vi.useRealTimers();
});

describe('evaluation', () => {
  it('a second evaluation in the same document changes nothing', async () => {
    await load();
    evaluateBridge();
    await flush();
    expect(document.querySelectorAll('#__vorblant-overlay')).toHaveLength(1);
    expect(document.querySelectorAll('#__vorblant-device-menu')).toHaveLength(1);
    expect(document.querySelectorAll('style')).toHaveLength(1);
    expect(api.subscriptions).toEqual([
      'shortcut-start-recording', 'shortcut-stop-recording', 'transcribe-status', 'transcript-saved',
    ]);
    expect(api.argsOf('get_recording_state')).toHaveLength(1);
  });

  it('installs the overlay with its controls and a closed menu holding only its heading', async () => {
    await load();
    expect(overlay().classList.contains('visible')).toBe(false);
    expect(label()).toBe('Aufnahme läuft…');
    expect($('#__vorblant-dual').title).toBe('Mikrofon + Systemsound');
    expect($('#__vorblant-device-btn').title).toBe('Eingabegerät wählen');
    expect($('#__vorblant-stop').textContent).toBe('■ Stop');
    expect($('#__vorblant-stop').title).toBe('Aufnahme stoppen (⌘⇧R)');
    const menu = $('#__vorblant-device-menu');
    expect(menu.classList.contains('open')).toBe(false);
    expect(menu.children).toHaveLength(1);
    expect(menu.firstElementChild.textContent).toBe('Eingabegerät');
    expect(api.commands()).toEqual(expect.arrayContaining(['check_for_update', 'get_recording_state', 'check_system_audio']));
  });

  it.each([
    ['no page API at all', undefined],
    ['no invoke', { core: {}, event: { listen: () => Promise.resolve(() => {}) } }],
    ['no listen', { core: { invoke: () => Promise.resolve(null) }, event: {} }],
  ])('without the page API (%s) it only warns', (_, pageApi) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    if (pageApi) window.__VORBLANT__ = pageApi;
    evaluateBridge();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toMatch(/^\[Vorblant\].*not available.*not loaded/);
    expect(overlay()).toBeNull();
    expect(window.__vorblant).toBeUndefined();
    expect(window.__vorblantBridgeLoaded).toBe(true);
  });

  it('waits for the body when it reaches a document still being parsed', async () => {
    api = installPageApi(idleHandlers());
    const body = document.body;
    body.remove();
    Object.defineProperty(document, 'readyState', { value: 'loading', configurable: true });
    evaluateBridge();
    expect(window.__vorblant).toBeUndefined();
    document.documentElement.appendChild(body);
    document.dispatchEvent(new Event('DOMContentLoaded'));
    delete document.readyState;
    await flush();
    expect(overlay()).not.toBeNull();
    expect(typeof window.__vorblant.startRecording).toBe('function');
  });
});

describe('recording flows', () => {
  it('start shows the overlay, then dispatches the state before calling the state handler', async () => {
    const bridge = await load();
    const order = [];
    window.addEventListener('__vorblant-state', () => order.push('event'), { once: true });
    bridge.setStateHandler((state) => order.push(state));
    await bridge.startRecording();
    expect(bridge.isRecording()).toBe(true);
    expect(overlay().classList.contains('visible')).toBe(true);
    expect(label()).toBe('Aufnahme läuft…');
    expect($('#__vorblant-dot').classList.contains('paused')).toBe(false);
    expect(stateEvents).toEqual([{ recording: true, paused: false, label: '' }]);
    expect(order).toEqual(['event', { recording: true, paused: false }]);

    await bridge.startRecording();
    expect(api.argsOf('start_recording')).toHaveLength(1);
  });

  it('a failed start shows the error and stays idle', async () => {
    vi.useFakeTimers();
    const bridge = await load({ start_recording: fails('Es läuft bereits eine Aufnahme.') });
    await bridge.startRecording();
    expect(notices()).toEqual(['Aufnahme konnte nicht gestartet werden: Es läuft bereits eine Aufnahme.']);
    expect(bridge.isRecording()).toBe(false);
    expect(stateEvents).toEqual([]);
    vi.advanceTimersByTime(3999);
    expect(notices()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(notices()).toHaveLength(0);
  });

  it('pause and resume change the label, the dot and the state', async () => {
    const bridge = await recording();
    await bridge.resumeRecording();
    expect(api.argsOf('resume_recording')).toHaveLength(0);

    await bridge.pauseRecording();
    expect(bridge.isPaused()).toBe(true);
    expect(label()).toBe('Pausiert');
    expect($('#__vorblant-dot').classList.contains('paused')).toBe(true);
    await bridge.pauseRecording();
    expect(api.argsOf('pause_recording')).toHaveLength(1);

    await bridge.resumeRecording();
    expect(bridge.isPaused()).toBe(false);
    expect(label()).toBe('Aufnahme läuft…');
    expect($('#__vorblant-dot').classList.contains('paused')).toBe(false);
    expect(stateEvents).toEqual([
      { recording: true, paused: true, label: '' },
      { recording: true, paused: false, label: '' },
    ]);
  });

  it('pause and resume do nothing while idle', async () => {
    const bridge = await load();
    await bridge.pauseRecording();
    await bridge.resumeRecording();
    expect(api.commands()).not.toContain('pause_recording');
    expect(api.commands()).not.toContain('resume_recording');
  });

  it.each([
    ['pause', 'pauseRecording', 'pause_recording', '[Vorblant] Pause failed:', false],
    ['resume', 'resumeRecording', 'resume_recording', '[Vorblant] Resume failed:', true],
  ])('a failed %s only logs a warning', async (_, method, command, warning, startPaused) => {
    const bridge = await recording({ [command]: fails('Keine laufende Aufnahme.') });
    if (startPaused) {
      api.handlers.pause_recording = () => null;
      await bridge.pauseRecording();
      stateEvents.length = 0;
    }
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const labelBefore = label();
    await bridge[method]();
    expect(warn).toHaveBeenCalledWith(warning, 'Keine laufende Aufnahme.');
    expect(bridge.isPaused()).toBe(startPaused);
    expect(label()).toBe(labelBefore);
    expect(stateEvents).toEqual([]);
  });

  it('stop while idle gives null without a command', async () => {
    const bridge = await load();
    await expect(bridge.stopRecording()).resolves.toBeNull();
    expect(api.commands()).not.toContain('stop_recording');
  });

  it('stop shows "Transkribiere…" until the answer, then hides the overlay and returns the text', async () => {
    const answer = deferred();
    const bridge = await recording({ stop_recording: () => answer.promise });
    document.body.insertAdjacentHTML('beforeend', '<textarea name="transcript"></textarea>');
    const pending = bridge.stopRecording();
    expect(label()).toBe('Transkribiere…');
    expect(overlay().classList.contains('visible')).toBe(true);
    expect(bridge.isRecording()).toBe(true);
    answer.resolve({ text: 'Hallo Welt', wav_path: '/r/a.wav', hallucination: false, dual_stream: true });
    await expect(pending).resolves.toBe('Hallo Welt');
    expect(bridge.isRecording()).toBe(false);
    expect(overlay().classList.contains('visible')).toBe(false);
    expect(stateEvents).toEqual([{ recording: false, paused: false, label: '' }]);
    expect($('textarea').value).toBe('Hallo Welt');
  });

  it('a failed stop returns to idle, dispatches the state and shows the error', async () => {
    const bridge = await recording({ stop_recording: fails('Keine laufende Aufnahme.') });
    await bridge.pauseRecording();
    stateEvents.length = 0;
    await expect(bridge.stopRecording()).resolves.toBeNull();
    expect(bridge.isRecording()).toBe(false);
    expect(bridge.isPaused()).toBe(false);
    expect(overlay().classList.contains('visible')).toBe(false);
    expect($('#__vorblant-dot').classList.contains('paused')).toBe(false);
    expect(stateEvents).toEqual([{ recording: false, paused: false, label: '' }]);
    expect(notices()).toEqual(['Transkriptions-Fehler: Keine laufende Aufnahme.']);
  });

  it('with a transcript handler no overlay shows and the handler gets the text', async () => {
    const bridge = await load();
    document.body.insertAdjacentHTML('beforeend', '<textarea name="transcript"></textarea>');
    const handler = vi.fn();
    bridge.setTranscriptHandler(handler);
    await bridge.startRecording();
    await bridge.pauseRecording();
    const pending = bridge.stopRecording();
    expect(overlay().classList.contains('visible')).toBe(false);
    await expect(pending).resolves.toBe('Hallo Welt');
    expect(handler).toHaveBeenCalledWith('Hallo Welt');
    expect($('textarea').value).toBe('');

    bridge.clearTranscriptHandler();
    await bridge.startRecording();
    expect(overlay().classList.contains('visible')).toBe(true);
  });

  it('the shortcut events run the start and stop flows', async () => {
    const bridge = await load();
    api.emit('shortcut-stop-recording');
    await flush();
    expect(api.commands()).not.toContain('stop_recording');
    api.emit('shortcut-start-recording');
    await flush();
    expect(bridge.isRecording()).toBe(true);
    api.emit('shortcut-stop-recording');
    await flush();
    expect(api.argsOf('stop_recording')).toHaveLength(1);
    expect(bridge.isRecording()).toBe(false);
  });

  it('the stop button runs the stop flow', async () => {
    const bridge = await recording();
    $('#__vorblant-stop').click();
    await flush();
    expect(api.argsOf('stop_recording')).toHaveLength(1);
    expect(bridge.isRecording()).toBe(false);
  });

  it('"transcribe-status" shows its payload as text and "transcript-saved" logs the path', async () => {
    await load();
    api.emit('transcribe-status', HOSTILE);
    expect(overlay().classList.contains('visible')).toBe(true);
    expect(label()).toBe(HOSTILE);
    expect($('#__vorblant-label img')).toBeNull();
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    api.emit('transcript-saved', '/home/u/.vorblant/transcripts/x.txt');
    expect(log).toHaveBeenCalledWith('[Vorblant Desktop] Transkript gespeichert:', '/home/u/.vorblant/transcripts/x.txt');
  });

  it('a reload during a paused recording shows the overlay again without a state event', async () => {
    const handler = vi.fn();
    const bridge = await load({ get_recording_state: () => ({ recording: true, paused: true }) });
    bridge.setStateHandler(handler);
    expect(bridge.isRecording()).toBe(true);
    expect(bridge.isPaused()).toBe(true);
    expect(overlay().classList.contains('visible')).toBe(true);
    expect(label()).toBe('Pausiert');
    expect($('#__vorblant-dot').classList.contains('paused')).toBe(true);
    expect(stateEvents).toEqual([]);
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('transcript results', () => {
  it.each(['', '   \n'])('a hallucination with blank text %j gives the no-speech notice and no dialog', async (text) => {
    const bridge = await recording({ stop_recording: () => ({ text, wav_path: '/r/a.wav', hallucination: true }) });
    await expect(bridge.stopRecording()).resolves.toBeNull();
    expect(notices()).toEqual(['Kein Sprachanteil erkannt — war die Aufnahme zu kurz oder zu leise?']);
    expect($('#__vb-retry-btn')).toBeNull();
  });

  const KEPT = '/home/u/.vorblant/recordings/2024 a.wav';

  async function hallucinated(retry, wavPath = KEPT) {
    const bridge = await recording({
      stop_recording: () => ({ text: 'Untertitel von ZDF', wav_path: wavPath, hallucination: true }),
      retranscribe_recording: retry,
    });
    await expect(bridge.stopRecording()).resolves.toBeNull();
    stateEvents.length = 0;
    return bridge;
  }

  it('a hallucination with text opens the retry dialog', async () => {
    await hallucinated();
    const dialog = $('#__vb-retry-dialog');
    expect(dialog.querySelector('h3').textContent).toBe('Transkription fehlgeschlagen');
    expect(dialog.querySelector('p').innerHTML).toBe(
      'Whisper konnte das Audio nicht korrekt verarbeiten.<br>Die Aufnahme ist gespeichert — erneut versuchen?');
    expect($('#__vb-retry-btn').textContent).toBe('Erneut transkribieren');
    expect($('#__vb-retry-cancel').textContent).toBe('Überspringen');
    expect(dialog.textContent).toContain('⚠️');
  });

  it('retry sends the recording, shows "Transkribiere erneut…" and delivers the new text', async () => {
    const answer = deferred();
    const bridge = await hallucinated(() => answer.promise);
    document.body.insertAdjacentHTML('beforeend', '<textarea data-transcript></textarea>');
    $('#__vb-retry-btn').click();
    expect($('#__vb-retry-dialog')).toBeNull();
    expect(api.argsOf('retranscribe_recording')).toEqual([{ wavPath: KEPT }]);
    expect(label()).toBe('Transkribiere erneut…');
    expect(overlay().classList.contains('visible')).toBe(true);
    answer.resolve({ text: 'Jetzt richtig', wav_path: KEPT, hallucination: false });
    await flush();
    expect(overlay().classList.contains('visible')).toBe(false);
    expect($('textarea').value).toBe('Jetzt richtig');
    expect(bridge.isRecording()).toBe(false);
    expect(stateEvents).toEqual([]);
  });

  it.each([
    ['still a hallucination', () => ({ text: 'Untertitel', wav_path: '/r/a.wav', hallucination: true }),
      'Transkription weiterhin fehlerhaft. Aufnahme gespeichert unter: ~/.vorblant/recordings/'],
    ['a failure', fails('Modell fehlt.'), 'Fehler beim erneuten Transkribieren: Modell fehlt.'],
  ])('a retry giving %s hides the overlay and tells the user', async (_, retry, notice) => {
    await hallucinated(retry);
    $('#__vb-retry-btn').click();
    await flush();
    expect(overlay().classList.contains('visible')).toBe(false);
    expect(notices()).toEqual([notice]);
    expect($('#__vb-retry-dialog')).toBeNull();
  });

  it('skip removes the dialog and says where the recording is', async () => {
    await hallucinated();
    $('#__vb-retry-cancel').click();
    expect($('#__vb-retry-dialog')).toBeNull();
    expect(notices()).toEqual(['Aufnahme gespeichert unter: ~/.vorblant/recordings/']);
    expect(api.commands()).not.toContain('retranscribe_recording');
  });

  // When no copy could be kept in the recordings folder, the recording is the temporary WAV
  // that the answer names: the notices name the folder that really holds it.
  const places = [
    ['in the recordings folder', KEPT, '~/.vorblant/recordings/'],
    ['in the temporary folder', '/tmp/user 1/.tmpAb12Cd.wav', '/tmp/user 1/'],
    ['in a folder named like it elsewhere', '/srv/recordings/a.wav', '/srv/recordings/'],
  ];

  it.each(places)('a retry still failing names the folder of a recording %s', async (_, wavPath, folder) => {
    await hallucinated(() => ({ text: 'Untertitel', wav_path: wavPath, hallucination: true }), wavPath);
    $('#__vb-retry-btn').click();
    await flush();
    expect(api.argsOf('retranscribe_recording')).toEqual([{ wavPath }]);
    expect(notices()).toEqual(['Transkription weiterhin fehlerhaft. Aufnahme gespeichert unter: ' + folder]);
  });

  it.each(places)('skipping names the folder of a recording %s', async (_, wavPath, folder) => {
    await hallucinated(undefined, wavPath);
    $('#__vb-retry-cancel').click();
    expect(notices()).toEqual(['Aufnahme gespeichert unter: ' + folder]);
  });
});

describe('transcript injection', () => {
  it('sets the first matching field through the native setter with bubbling input and change', async () => {
    const bridge = await recording();
    document.body.insertAdjacentHTML('beforeend',
      '<textarea id="other"></textarea><div><textarea id="first" data-transcript></textarea></div>'
      + '<textarea id="second" placeholder="Transkript hier einfügen"></textarea>');
    const field = $('#first');
    // A page framework that wraps the value on the instance, as React does.
    const instanceSets = [];
    Object.defineProperty(field, 'value', {
      configurable: true,
      get() { return 'wrapped'; },
      set(v) { instanceSets.push(v); },
    });
    const seen = [];
    for (const type of ['input', 'change']) {
      document.body.addEventListener(type, (e) => seen.push([type, e.target.id, e.bubbles]), { once: true });
    }
    await bridge.stopRecording();
    const nativeValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').get.call(field);
    expect(nativeValue).toBe('Hallo Welt');
    expect(instanceSets).toEqual([]);
    expect(seen).toEqual([['input', 'first', true], ['change', 'first', true]]);
    expect(document.activeElement).toBe(field);
    expect($('#second').value).toBe('');
  });

  it('without a field the text goes to the desktop clipboard, then the notice shows', async () => {
    // The engine's clipboard API refuses writes this long after a gesture; it must stay unused.
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    const bridge = await recording({ 'plugin:clipboard-manager|write_text': () => null });
    await bridge.stopRecording();
    await flush();
    expect(api.argsOf('plugin:clipboard-manager|write_text')).toEqual([{ text: 'Hallo Welt' }]);
    expect(writeText).not.toHaveBeenCalled();
    expect(notices()).toEqual(['Transkript in Zwischenablage kopiert. Bitte im Upload-Formular einfügen.']);
    vi.unstubAllGlobals();
  });

  it.each([
    ['refuses', { 'plugin:clipboard-manager|write_text': fails('denied') }],
    ['is missing', {}],
  ])('a clipboard write that %s shows nothing', async (_, handlers) => {
    const bridge = await recording(handlers);
    await expect(bridge.stopRecording()).resolves.toBe('Hallo Welt');
    await flush();
    expect(notices()).toEqual([]);
  });
});

describe('device menu', () => {
  const items = () => [...document.querySelectorAll('.vb-device-item')];
  const openMenu = async () => {
    $('#__vorblant-device-btn').click();
    await flush();
  };

  it('lists the devices as text and marks the first one while nothing is chosen', async () => {
    await load({ list_audio_inputs: () => [HOSTILE, 'Mikrofon (USB)'] });
    await openMenu();
    const menu = $('#__vorblant-device-menu');
    expect(menu.classList.contains('open')).toBe(true);
    expect(menu.firstElementChild.textContent).toBe('Eingabegerät');
    expect(items().map((i) => i.textContent)).toEqual([HOSTILE, 'Mikrofon (USB)']);
    expect(items().map((i) => i.classList.contains('active'))).toEqual([true, false]);
    expect(menu.querySelector('img')).toBeNull();
    expect(items()[0].querySelector('.vb-device-dot')).not.toBeNull();
  });

  it('choosing an entry stores it, sends it, closes the menu and marks it next time', async () => {
    await load();
    await openMenu();
    items()[1].click();
    await flush();
    expect(localStorage.getItem('vorblant_mic_device')).toBe('BlackHole 2ch');
    expect(api.argsOf('set_audio_input')).toEqual([{ deviceName: 'BlackHole 2ch' }]);
    expect($('#__vorblant-device-menu').classList.contains('open')).toBe(false);
    expect(notices()).toEqual(['Mikrofon: BlackHole 2ch']);
    await openMenu();
    expect(items().map((i) => i.classList.contains('active'))).toEqual([false, true]);
  });

  it('a failing device list opens a menu with only its heading', async () => {
    await load({ list_audio_inputs: fails('kaputt') });
    await openMenu();
    const menu = $('#__vorblant-device-menu');
    expect(menu.classList.contains('open')).toBe(true);
    expect(menu.children).toHaveLength(1);
  });

  it('the button closes an open menu without listing, and a click elsewhere closes it too', async () => {
    await load();
    await openMenu();
    $('#__vorblant-device-btn').click();
    await flush();
    expect($('#__vorblant-device-menu').classList.contains('open')).toBe(false);
    expect(api.argsOf('list_audio_inputs')).toHaveLength(1);
    await openMenu();
    document.body.click();
    expect($('#__vorblant-device-menu').classList.contains('open')).toBe(false);
  });

  it('two quick clicks on the button leave no duplicate entries', async () => {
    await load();
    const button = $('#__vorblant-device-btn');
    button.click();
    button.click();
    await flush();
    expect(items()).toHaveLength(2);
  });
});

describe('at every page load', () => {
  it('restores the stored microphone and the stored system-audio device over the detected one', async () => {
    localStorage.setItem('vorblant_mic_device', 'Headset');
    localStorage.setItem('vorblant_system_audio_device', 'Loopback Audio');
    const bridge = await load({
      set_audio_input: fails('x'),
      set_system_audio_device: fails('y'),
      list_audio_inputs: () => ['Mikrofon (USB)', 'Headset'],
    });
    expect(api.argsOf('set_audio_input')).toEqual([{ deviceName: 'Headset' }]);
    expect(api.argsOf('set_system_audio_device')).toEqual([{ deviceName: 'Loopback Audio' }]);
    expect(bridge.systemAudioDevice()).toBe('Loopback Audio');
    await bridge.startRecording();
    expect($('#__vorblant-dual').style.display).toBe('inline');
    $('#__vorblant-device-btn').click();
    await flush();
    expect(document.querySelector('.vb-device-item.active').textContent).toBe('Headset');
  });

  it('sends the detected system-audio device when none is stored and remembers it', async () => {
    const bridge = await load();
    const commands = api.commands();
    expect(commands.indexOf('check_system_audio')).toBeLessThan(commands.indexOf('set_system_audio_device'));
    expect(commands).not.toContain('set_audio_input');
    expect(api.argsOf('set_system_audio_device')).toEqual([{ deviceName: 'BlackHole 2ch' }]);
    expect(localStorage.getItem('vorblant_system_audio_device')).toBe('BlackHole 2ch');
    expect(bridge.systemAudioDevice()).toBe('BlackHole 2ch');
  });

  it('a failed system-audio check restores nothing and shows no hint', async () => {
    localStorage.setItem('vorblant_mic_device', 'Headset');
    await load({ check_system_audio: fails('x') });
    expect(api.commands()).not.toContain('set_audio_input');
    expect($('#__vb-bh-hint')).toBeNull();
  });

  it('without a system-audio device the hint shows for 20 s and comes back at the next load', async () => {
    vi.useFakeTimers();
    await load({ check_system_audio: () => ({ available: false, device: null }) });
    const hint = $('#__vb-bh-hint');
    expect(hint.querySelector('strong').textContent).toBe('Systemsound nicht verfügbar');
    expect(hint.textContent).toContain('Für Remote-Call-Aufnahmen empfehlen wir BlackHole (kostenlos):');
    expect(hint.querySelector('code').textContent).toBe('brew install blackhole-2ch');
    expect(hint.textContent).toContain('🎧');
    expect(api.commands()).not.toContain('set_system_audio_device');
    vi.advanceTimersByTime(19999);
    expect($('#__vb-bh-hint')).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect($('#__vb-bh-hint')).toBeNull();
    expect(localStorage.getItem('vorblant_blackhole_hint_dismissed')).toBeNull();

    delete window.__vorblantBridgeLoaded;
    document.body.innerHTML = '';
    await load({ check_system_audio: () => ({ available: false, device: null }) });
    expect($('#__vb-bh-hint')).not.toBeNull();
  });

  it('"Verstanden" stores the dismissal, which keeps the hint away later', async () => {
    await load({ check_system_audio: () => ({ available: false, device: null }) });
    $('#__vb-bh-ok').click();
    expect($('#__vb-bh-hint')).toBeNull();
    expect(localStorage.getItem('vorblant_blackhole_hint_dismissed')).toBe('1');

    delete window.__vorblantBridgeLoaded;
    document.body.innerHTML = '';
    await load({ check_system_audio: () => ({ available: false, device: null }) });
    expect($('#__vb-bh-hint')).toBeNull();
  });

  it('offers a newer release with the version as text and opens its address', async () => {
    await load({
      check_for_update: () => ({ available: true, latestVersion: HOSTILE, currentVersion: '0.3.0', downloadUrl: 'https://example.test/dl' }),
    });
    const banner = $('#__vb-update-banner');
    expect(banner.textContent).toBe(`Vorblant ${HOSTILE} verfügbarHerunterladen×`);
    expect(banner.querySelector('strong').textContent).toBe(HOSTILE);
    expect(banner.querySelector('img')).toBeNull();
    $('#__vb-update-dl').click();
    expect(api.argsOf('open_url')).toEqual([{ url: 'https://example.test/dl' }]);
    $('#__vb-update-x').click();
    expect($('#__vb-update-banner')).toBeNull();
    expect(window.__pwned).toBeUndefined();
  });

  it.each([
    ['no newer release', { check_for_update: () => ({ available: false, latestVersion: '0.3.0' }) }],
    ['a failed check', { check_for_update: fails('Netzwerkfehler') }],
  ])('shows no update banner for %s', async (_, overrides) => {
    await load(overrides);
    expect($('#__vb-update-banner')).toBeNull();
  });
});

describe('setSystemAudioDevice', () => {
  it('with a name sends, stores and reports it', async () => {
    const bridge = await load();
    const seen = [];
    window.addEventListener('__vorblant-system-audio', (e) => seen.push(e.detail), { once: true });
    await bridge.setSystemAudioDevice('Loopback Audio');
    expect(api.argsOf('set_system_audio_device').at(-1)).toEqual({ deviceName: 'Loopback Audio' });
    expect(localStorage.getItem('vorblant_system_audio_device')).toBe('Loopback Audio');
    expect(bridge.systemAudioDevice()).toBe('Loopback Audio');
    expect(seen).toEqual([{ device: 'Loopback Audio' }]);
  });

  it.each([[null], [''], [undefined]])('with %j sends null, removes the key and reports null', async (name) => {
    const bridge = await load({ set_system_audio_device: fails('egal') });
    const seen = [];
    window.addEventListener('__vorblant-system-audio', (e) => seen.push(e.detail), { once: true });
    await (name === undefined ? bridge.setSystemAudioDevice() : bridge.setSystemAudioDevice(name));
    expect(api.argsOf('set_system_audio_device').at(-1)).toEqual({ deviceName: null });
    expect(localStorage.getItem('vorblant_system_audio_device')).toBeNull();
    expect(bridge.systemAudioDevice()).toBeNull();
    expect(seen).toEqual([{ device: null }]);
    await bridge.startRecording();
    expect($('#__vorblant-dual').style.display).toBe('none');
  });
});
