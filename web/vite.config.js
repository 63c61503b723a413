import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// Settings of the build, passed in by the scripts as environment variables; the defaults are
// the production values, the same as the CMake cache defaults.
const settings = {
  authUrl: process.env.VB_AUTH_URL || 'https://auth.vorblant.app',
  authAnonKey: process.env.VB_AUTH_ANON_KEY ?? '',
  appHost: process.env.VB_APP_HOST || 'app.vorblant.app',
};

export default defineConfig({
  define: {
    __VB_AUTH_URL__: JSON.stringify(settings.authUrl),
    __VB_AUTH_ANON_KEY__: JSON.stringify(settings.authAnonKey),
    __VB_APP_HOST__: JSON.stringify(settings.appHost),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The shell embeds exactly one script module and one stylesheet.
    modulePreload: { polyfill: false },
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  // The page tests live in tests/js beside the other test suites.
  server: { fs: { allow: ['..'] } },
  test: {
    dir: fileURLToPath(new URL('../tests/js', import.meta.url)),
    include: ['**/*.test.js'],
    environment: 'jsdom',
    restoreMocks: true,
  },
});
