// Settings of the build (see vite.config.js); fixed in the page's script, never shown.
export const AUTH_URL = __VB_AUTH_URL__;
export const AUTH_ANON_KEY = __VB_AUTH_ANON_KEY__;
export const APP_HOST = __VB_APP_HOST__;
