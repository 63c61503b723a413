// The two secrets of the start page live in the system's protected storage, which the native
// side reads, writes and deletes for the page. Older versions kept them in local storage; such a
// value is moved over and removed from local storage once the protected storage has taken it.
import { errorText, invoke } from './api.js';

export const SESSION_KEY = 'vb_desktop_session';
export const LLM_KEY = 'llm_api_key';

function legacyValue(key) {
  try {
    return localStorage.getItem(key) || null;
  } catch {
    return null;
  }
}

function dropLegacy(key) {
  try {
    localStorage.removeItem(key);
  } catch {
    // no local storage: nothing to remove
  }
}

function warn(action, e) {
  console.warn(`[Vorblant] ${action}:`, errorText(e));
}

// Stores a secret, replacing the earlier one. Without a reachable protected storage the page
// carries on without storing; the answer says whether it was kept.
export async function writeSecret(key, value) {
  try {
    await invoke('secret_set', { key, value });
  } catch (e) {
    warn(`Storing ${key} failed`, e);
    return false;
  }
  dropLegacy(key);
  return true;
}

// The stored secret, or null when none is stored or the protected storage can't be read.
export async function readSecret(key) {
  const legacy = legacyValue(key);
  if (legacy !== null) {
    // Kept in local storage until the move succeeds, so an unreachable store loses nothing.
    await writeSecret(key, legacy);
    return legacy;
  }
  try {
    const value = await invoke('secret_get', { key });
    return typeof value === 'string' && value !== '' ? value : null;
  } catch (e) {
    warn(`Reading ${key} failed`, e);
    return null;
  }
}

export async function deleteSecret(key) {
  dropLegacy(key);
  try {
    await invoke('secret_delete', { key });
  } catch (e) {
    warn(`Deleting ${key} failed`, e);
  }
}

export async function migrateLegacySecrets() {
  for (const key of [SESSION_KEY, LLM_KEY]) {
    const legacy = legacyValue(key);
    if (legacy !== null) await writeSecret(key, legacy);
  }
}
