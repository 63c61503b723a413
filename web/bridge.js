// Vorblant Desktop bridge: turns the hosted application into the recording front end of the
// desktop program. The desktop program has every page of the hosted application run this
// script once the page has been parsed; the guard below makes any further run in one document
// a no-op.
(function () {
  'use strict';

  if (window.__vorblantBridgeLoaded) return;
  window.__vorblantBridgeLoaded = true;

  var pageApi = window.__VORBLANT__;
  var invoke = pageApi && pageApi.core && pageApi.core.invoke;
  var listen = pageApi && pageApi.event && pageApi.event.listen;
  if (typeof invoke !== 'function' || typeof listen !== 'function') {
    console.warn('[Vorblant] The page API of the desktop framework is not available; the bridge is not loaded.');
    return;
  }

  var MIC_KEY = 'vorblant_mic_device';
  var SYSTEM_AUDIO_KEY = 'vorblant_system_audio_device';
  var HINT_DISMISSED_KEY = 'vorblant_blackhole_hint_dismissed';
  var NOTICE_MS = 4000;
  var HINT_MS = 20000;

  var LABEL_RECORDING = 'Aufnahme läuft…';
  var LABEL_PAUSED = 'Pausiert';
  var LABEL_TRANSCRIBING = 'Transkribiere…';
  var LABEL_RETRANSCRIBING = 'Transkribiere erneut…';
  var SAVED_TO = 'Aufnahme gespeichert unter: ';
  var RECORDINGS_FOLDER = '~/.vorblant/recordings/';

  var STYLE = [
    '#__vorblant-overlay{position:fixed;top:12px;right:12px;z-index:999999;display:none;align-items:center;gap:8px;',
    'padding:8px 14px;background:rgba(20,20,20,0.92);backdrop-filter:blur(10px);-webkit-backdrop-filter:blur(10px);',
    'color:#fff;font-size:13px;line-height:1.3;font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,sans-serif;',
    'border-radius:20px;box-shadow:0 4px 20px rgba(0,0,0,0.3);user-select:none}',
    '#__vorblant-overlay.visible{display:flex}',
    '#__vorblant-dot{width:10px;height:10px;border-radius:50%;background:#ef4444;flex-shrink:0;',
    'animation:__pulse 1.2s ease-in-out infinite}',
    '#__vorblant-dot.paused{background:#f59e0b;animation:none}',
    '@keyframes __pulse{0%,100%{opacity:1;transform:scale(1)}50%{opacity:0.5;transform:scale(0.8)}}',
    '#__vorblant-dual{display:none;font-size:11px;color:#93c5fd;background:rgba(59,130,246,0.2);padding:2px 6px;border-radius:8px}',
    '#__vorblant-device-btn{background:transparent;border:none;color:rgba(255,255,255,0.5);cursor:pointer;font-size:14px;padding:0 2px}',
    '#__vorblant-device-btn:hover{color:#fff}',
    '#__vorblant-stop{background:rgba(255,255,255,0.15);border:none;color:#fff;font-size:12px;padding:4px 10px;',
    'border-radius:12px;cursor:pointer}',
    '#__vorblant-stop:hover{background:rgba(255,255,255,0.25)}',
    '#__vorblant-device-menu{position:fixed;top:50px;right:12px;z-index:9999999;display:none;min-width:260px;padding:8px;',
    'background:rgba(20,20,20,0.97);color:#fff;font-size:13px;font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,sans-serif;',
    'border-radius:12px;box-shadow:0 8px 30px rgba(0,0,0,0.4)}',
    '#__vorblant-device-menu.open{display:block}',
    '#__vorblant-device-menu p{margin:0;padding:4px 8px 6px;font-size:11px;color:rgba(255,255,255,0.45);',
    'text-transform:uppercase;letter-spacing:0.04em}',
    '.vb-device-item{display:flex;align-items:center;gap:8px;padding:8px;border-radius:8px;cursor:pointer}',
    '.vb-device-item:hover{background:rgba(255,255,255,0.08)}',
    '.vb-device-item.active{background:rgba(59,130,246,0.3)}',
    '.vb-device-dot{width:6px;height:6px;border-radius:50%;background:rgba(255,255,255,0.3);flex-shrink:0}',
    '.vb-device-item.active .vb-device-dot{background:#3b82f6}',
    '.vb-notice{position:fixed;bottom:20px;left:50%;transform:translateX(-50%);z-index:999999;background:#1e293b;',
    'color:#fff;font-size:14px;padding:12px 20px;border-radius:10px;box-shadow:0 4px 20px rgba(0,0,0,0.3);',
    'font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,sans-serif}',
    '.vb-banner{position:fixed;bottom:16px;left:50%;transform:translateX(-50%);z-index:999999;display:flex;',
    'align-items:center;gap:12px;background:#1e293b;color:#fff;font-size:13px;padding:10px 16px;border-radius:10px;',
    'box-shadow:0 4px 20px rgba(0,0,0,0.3);font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,sans-serif}',
    '.vb-banner button{border:none;cursor:pointer;font-size:13px}',
    '#__vb-update-dl{background:#3b82f6;color:#fff;padding:5px 12px;border-radius:6px}',
    '#__vb-update-x{background:transparent;color:#94a3b8;font-size:16px;padding:0 4px}',
    '.vb-hint{max-width:420px;align-items:flex-start}',
    '.vb-hint-text{display:flex;flex-direction:column;gap:4px}',
    '.vb-hint-sub{color:#94a3b8}',
    '.vb-hint code{color:#93c5fd;font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace}',
    '#__vb-bh-ok{background:rgba(255,255,255,0.15);color:#fff;padding:5px 12px;border-radius:6px;flex-shrink:0}',
    '.vb-dialog-backdrop{position:fixed;inset:0;z-index:9999999;background:rgba(0,0,0,0.5);display:flex;',
    'align-items:center;justify-content:center;font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,sans-serif}',
    '.vb-dialog{background:#fff;border-radius:14px;padding:24px;max-width:400px;width:90%;text-align:center;',
    'box-shadow:0 20px 50px rgba(0,0,0,0.3)}',
    '.vb-dialog-icon{font-size:32px;margin-bottom:8px}',
    '.vb-dialog h3{margin:0 0 8px;color:#1e293b;font-size:17px}',
    '.vb-dialog p{margin:0 0 20px;color:#64748b;font-size:14px;line-height:1.5}',
    '.vb-dialog-buttons{display:flex;gap:10px;justify-content:center}',
    '.vb-dialog-buttons button{border:none;border-radius:8px;padding:9px 16px;font-size:14px;cursor:pointer}',
    '#__vb-retry-btn{background:#3b82f6;color:#fff}',
    '#__vb-retry-cancel{background:#f1f5f9;color:#475569}'
  ].join('');

  var isRecording = false;
  var isPaused = false;
  var _selectedDevice = null;
  var _systemAudioDevice = null;
  var _transcriptHandler = null;
  var _stateHandler = null;

  // Builds an element; every string child becomes a text node, so no value ever turns into markup.
  function el(tag, props, children) {
    var node = document.createElement(tag);
    if (props) {
      Object.keys(props).forEach(function (name) {
        if (name === 'className') node.className = props[name];
        else if (name === 'title') node.title = props[name];
        else node.setAttribute(name, props[name]);
      });
    }
    (children || []).forEach(function (child) {
      node.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
    });
    return node;
  }

  function errorText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function storageGet(key) {
    try { return window.localStorage.getItem(key); } catch (e) { return null; }
  }
  function storageSet(key, value) {
    try { window.localStorage.setItem(key, value); } catch (e) { /* storage unavailable: nothing to keep */ }
  }
  function storageRemove(key) {
    try { window.localStorage.removeItem(key); } catch (e) { /* storage unavailable */ }
  }

  function ignore() {}

  // --- overlay -------------------------------------------------------------------------------

  var overlay, dot, label, dual, deviceBtn, stopBtn, deviceMenu;

  function buildOverlay() {
    dot = el('span', { id: '__vorblant-dot' });
    label = el('span', { id: '__vorblant-label' }, [LABEL_RECORDING]);
    dual = el('span', { id: '__vorblant-dual', title: 'Mikrofon + Systemsound' }, ['🎙+🔊']);
    deviceBtn = el('button', { id: '__vorblant-device-btn', type: 'button', title: 'Eingabegerät wählen' }, ['⚙']);
    stopBtn = el('button', { id: '__vorblant-stop', type: 'button', title: 'Aufnahme stoppen (⌘⇧R)' }, ['■ Stop']);
    overlay = el('div', { id: '__vorblant-overlay' }, [dot, label, dual, deviceBtn, stopBtn]);
    deviceMenu = el('div', { id: '__vorblant-device-menu' }, [menuHeading()]);
  }

  function menuHeading() {
    return el('p', null, ['Eingabegerät']);
  }

  function showOverlay(text, paused) {
    if (_transcriptHandler) return;
    label.textContent = text;
    dot.classList.toggle('paused', !!paused);
    dual.style.display = _systemAudioDevice ? 'inline' : 'none';
    overlay.classList.add('visible');
  }

  function hideOverlay() {
    overlay.classList.remove('visible');
    dot.classList.remove('paused');
  }

  function dispatchState() {
    window.dispatchEvent(new CustomEvent('__vorblant-state', {
      detail: { recording: isRecording, paused: isPaused, label: '' }
    }));
    if (_stateHandler) _stateHandler({ recording: isRecording, paused: isPaused });
  }

  // --- notices, dialog, banners ---------------------------------------------------------------

  function showNotice(message) {
    var notice = el('div', { className: 'vb-notice' }, [message]);
    document.body.appendChild(notice);
    setTimeout(function () { notice.remove(); }, NOTICE_MS);
  }

  // The folder that really holds the recording: the recordings folder in the words the user
  // knows it by, or, when no copy could be kept there, the temporary folder by its path.
  function savedTo(wavPath) {
    var path = String(wavPath || '');
    var folder = path.slice(0, path.lastIndexOf('/') + 1);
    if (!folder || /\/\.vorblant\/recordings\/$/.test(folder)) return SAVED_TO + RECORDINGS_FOLDER;
    return SAVED_TO + folder;
  }

  function showHallucinationDialog(wavPath) {
    var retry = el('button', { id: '__vb-retry-btn', type: 'button' }, ['Erneut transkribieren']);
    var skip = el('button', { id: '__vb-retry-cancel', type: 'button' }, ['Überspringen']);
    var dialog = el('div', { className: 'vb-dialog-backdrop', id: '__vb-retry-dialog' }, [
      el('div', { className: 'vb-dialog' }, [
        el('div', { className: 'vb-dialog-icon' }, ['⚠️']),
        el('h3', null, ['Transkription fehlgeschlagen']),
        el('p', null, [
          'Whisper konnte das Audio nicht korrekt verarbeiten.',
          el('br'),
          'Die Aufnahme ist gespeichert — erneut versuchen?'
        ]),
        el('div', { className: 'vb-dialog-buttons' }, [retry, skip])
      ])
    ]);
    retry.addEventListener('click', function () {
      dialog.remove();
      showOverlay(LABEL_RETRANSCRIBING, false);
      invoke('retranscribe_recording', { wavPath: wavPath }).then(function (result) {
        hideOverlay();
        if (result && result.hallucination === true) {
          showNotice('Transkription weiterhin fehlerhaft. ' + savedTo(wavPath));
        } else {
          handleTranscriptResult(result);
        }
      }, function (e) {
        hideOverlay();
        showNotice('Fehler beim erneuten Transkribieren: ' + errorText(e));
      });
    });
    skip.addEventListener('click', function () {
      dialog.remove();
      showNotice(savedTo(wavPath));
    });
    document.body.appendChild(dialog);
  }

  function showUpdateBanner(version, downloadUrl) {
    var download = el('button', { id: '__vb-update-dl', type: 'button' }, ['Herunterladen']);
    var close = el('button', { id: '__vb-update-x', type: 'button', title: 'Schließen' }, ['×']);
    var banner = el('div', { className: 'vb-banner', id: '__vb-update-banner' }, [
      el('span', null, ['Vorblant ', el('strong', null, [String(version)]), ' verfügbar']),
      download,
      close
    ]);
    download.addEventListener('click', function () {
      invoke('open_url', { url: downloadUrl }).catch(ignore);
    });
    close.addEventListener('click', function () { banner.remove(); });
    document.body.appendChild(banner);
  }

  function showBlackholeHint() {
    var ok = el('button', { id: '__vb-bh-ok', type: 'button' }, ['Verstanden']);
    var banner = el('div', { className: 'vb-banner vb-hint', id: '__vb-bh-hint' }, [
      el('span', null, ['🎧']),
      el('div', { className: 'vb-hint-text' }, [
        el('strong', null, ['Systemsound nicht verfügbar']),
        el('span', { className: 'vb-hint-sub' }, ['Für Remote-Call-Aufnahmen empfehlen wir BlackHole (kostenlos):']),
        el('code', null, ['brew install blackhole-2ch'])
      ]),
      ok
    ]);
    ok.addEventListener('click', function () {
      storageSet(HINT_DISMISSED_KEY, '1');
      banner.remove();
    });
    document.body.appendChild(banner);
    setTimeout(function () { banner.remove(); }, HINT_MS);
  }

  // --- transcript delivery --------------------------------------------------------------------

  function injectTranscript(text) {
    var field = document.querySelector(
      'textarea[placeholder*="Transkript"], textarea[name="transcript"], textarea[data-transcript]');
    if (field) {
      // The element type's own setter, so a framework that wraps the field's value sees a change.
      var setter = Object.getOwnPropertyDescriptor(window.HTMLTextAreaElement.prototype, 'value').set;
      setter.call(field, text);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      field.dispatchEvent(new Event('change', { bubbles: true }));
      field.focus();
      return;
    }
    // The desktop's clipboard through the framework: the engine's own clipboard API refuses
    // a write this long after the user's click or shortcut.
    invoke('plugin:clipboard-manager|write_text', { text: text }).then(function () {
      showNotice('Transkript in Zwischenablage kopiert. Bitte im Upload-Formular einfügen.');
    }, ignore);
  }

  function handleTranscriptResult(result) {
    if (result.hallucination === true) {
      if (!result.text || !String(result.text).trim()) {
        showNotice('Kein Sprachanteil erkannt — war die Aufnahme zu kurz oder zu leise?');
      } else {
        showHallucinationDialog(result.wav_path);
      }
      return null;
    }
    if (_transcriptHandler) _transcriptHandler(result.text);
    else injectTranscript(result.text);
    return result.text;
  }

  // --- recording flows ------------------------------------------------------------------------

  function startRecording() {
    if (isRecording) return Promise.resolve();
    return invoke('start_recording', {}).then(function () {
      isRecording = true;
      isPaused = false;
      showOverlay(LABEL_RECORDING, false);
      dispatchState();
    }, function (e) {
      showNotice('Aufnahme konnte nicht gestartet werden: ' + errorText(e));
    });
  }

  function pauseRecording() {
    if (!isRecording || isPaused) return Promise.resolve();
    return invoke('pause_recording', {}).then(function () {
      isPaused = true;
      showOverlay(LABEL_PAUSED, true);
      dispatchState();
    }, function (e) {
      console.warn('[Vorblant] Pause failed:', e);
    });
  }

  function resumeRecording() {
    if (!isRecording || !isPaused) return Promise.resolve();
    return invoke('resume_recording', {}).then(function () {
      isPaused = false;
      showOverlay(LABEL_RECORDING, false);
      dispatchState();
    }, function (e) {
      console.warn('[Vorblant] Resume failed:', e);
    });
  }

  function stopRecording() {
    if (!isRecording) return Promise.resolve(null);
    showOverlay(LABEL_TRANSCRIBING, false);
    return invoke('stop_recording', {}).then(function (result) {
      isRecording = false;
      isPaused = false;
      hideOverlay();
      dispatchState();
      return handleTranscriptResult(result);
    }, function (e) {
      isRecording = false;
      isPaused = false;
      hideOverlay();
      dispatchState();
      showNotice('Transkriptions-Fehler: ' + errorText(e));
      return null;
    });
  }

  function setSystemAudioDevice(name) {
    var device = name ? String(name) : null;
    return invoke('set_system_audio_device', { deviceName: device }).catch(ignore).then(function () {
      if (device) storageSet(SYSTEM_AUDIO_KEY, device);
      else storageRemove(SYSTEM_AUDIO_KEY);
      _systemAudioDevice = device;
      window.dispatchEvent(new CustomEvent('__vorblant-system-audio', { detail: { device: device } }));
    });
  }

  // --- device menu ----------------------------------------------------------------------------

  function closeMenu() {
    deviceMenu.classList.remove('open');
  }

  function chooseDevice(name) {
    _selectedDevice = name;
    storageSet(MIC_KEY, name);
    return invoke('set_audio_input', { deviceName: name }).catch(ignore).then(function () {
      closeMenu();
      showNotice('Mikrofon: ' + name);
    });
  }

  function deviceEntry(name, active) {
    var entry = el('div', { className: active ? 'vb-device-item active' : 'vb-device-item' }, [
      el('span', { className: 'vb-device-dot' }),
      el('span', null, [name])
    ]);
    entry.addEventListener('click', function () { chooseDevice(name); });
    return entry;
  }

  function toggleDeviceMenu(event) {
    event.stopPropagation();
    if (deviceMenu.classList.contains('open')) {
      closeMenu();
      return Promise.resolve();
    }
    deviceMenu.replaceChildren(menuHeading());
    return invoke('list_audio_inputs', {}).then(function (names) {
      return Array.isArray(names) ? names : [];
    }, function () {
      return [];
    }).then(function (names) {
      var entries = names.map(function (name, i) {
        var active = _selectedDevice !== null ? name === _selectedDevice : i === 0;
        return deviceEntry(String(name), active);
      });
      // Replaced whole, so two quick clicks can't leave duplicate entries.
      deviceMenu.replaceChildren.apply(deviceMenu, [menuHeading()].concat(entries));
      deviceMenu.classList.add('open');
    });
  }

  // --- what runs at every page load ---------------------------------------------------------

  function checkForUpdate() {
    invoke('check_for_update', {}).then(function (info) {
      if (info && info.available === true) showUpdateBanner(info.latestVersion, info.downloadUrl);
    }, ignore);
  }

  function syncState() {
    invoke('get_recording_state', {}).then(function (state) {
      isRecording = !!state.recording;
      isPaused = !!state.paused;
      if (isRecording) {
        if (isPaused) showOverlay(LABEL_PAUSED, true);
        else showOverlay(LABEL_RECORDING, false);
      }
    }, ignore);
  }

  function restoreDevices() {
    return invoke('check_system_audio', {}).then(function (check) {
      var mic = storageGet(MIC_KEY);
      var step = Promise.resolve();
      if (mic) {
        step = invoke('set_audio_input', { deviceName: mic }).catch(ignore).then(function () {
          _selectedDevice = mic;
        });
      }
      return step.then(function () {
        if (check.available === true && check.device) {
          var device = storageGet(SYSTEM_AUDIO_KEY) || check.device;
          return invoke('set_system_audio_device', { deviceName: device }).catch(ignore).then(function () {
            storageSet(SYSTEM_AUDIO_KEY, device);
            _systemAudioDevice = device;
          });
        }
        if (check.available === false && !storageGet(HINT_DISMISSED_KEY)) showBlackholeHint();
      });
    }, ignore);
  }

  function install() {
    var style = el('style', { id: '__vorblant-style' }, [STYLE]);
    document.head.appendChild(style);
    buildOverlay();
    document.body.appendChild(overlay);
    document.body.appendChild(deviceMenu);

    deviceBtn.addEventListener('click', toggleDeviceMenu);
    document.addEventListener('click', closeMenu);
    stopBtn.addEventListener('click', function () { stopRecording(); });

    listen('shortcut-start-recording', function () { startRecording(); });
    listen('shortcut-stop-recording', function () { stopRecording(); });
    listen('transcribe-status', function (event) { showOverlay(String(event.payload), false); });
    listen('transcript-saved', function (event) {
      console.log('[Vorblant Desktop] Transkript gespeichert:', event.payload);
    });

    checkForUpdate();

    window.__vorblant = {
      startRecording: startRecording,
      pauseRecording: pauseRecording,
      resumeRecording: resumeRecording,
      stopRecording: stopRecording,
      isRecording: function () { return isRecording; },
      isPaused: function () { return isPaused; },
      systemAudioDevice: function () { return _systemAudioDevice; },
      setSystemAudioDevice: setSystemAudioDevice,
      setTranscriptHandler: function (handler) { _transcriptHandler = handler; },
      clearTranscriptHandler: function () { _transcriptHandler = null; },
      setStateHandler: function (handler) { _stateHandler = handler; },
      clearStateHandler: function () { _stateHandler = null; }
    };

    syncState();
    restoreDevices();
  }

  // A run that reaches a document still being parsed waits for its body, so the page has the
  // bridge once its load has finished even though the guard is already set.
  if (document.head && document.body) install();
  else document.addEventListener('DOMContentLoaded', install, { once: true });
})();
