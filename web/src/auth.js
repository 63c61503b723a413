// The hosted authentication service's client, created once when the page loads. It keeps no
// session of its own: the page stores the login itself, in the protected storage.
import { createClient } from '@supabase/supabase-js';
import { errorText } from './api.js';
import { AUTH_ANON_KEY, AUTH_URL } from './config.js';

// A build without a usable address or key still shows its login card; every sign-in then
// reports why it can't work instead of leaving the page blank.
function unavailableAuth(reason) {
  const fail = async () => ({ data: { session: null, user: null }, error: { message: reason } });
  return { signInWithPassword: fail, setSession: fail };
}

function createAuth() {
  try {
    return createClient(AUTH_URL, AUTH_ANON_KEY, { auth: { persistSession: false } }).auth;
  } catch (e) {
    return unavailableAuth(errorText(e));
  }
}

export const auth = createAuth();
