// Runs the bridge's page script in stand-in documents: the bridge must run only in a document
// whose origin is exactly the hosted application's (scheme, host and port). The stand-in's
// origin is what a browser makes of the address.
// Usage: node startup_page_script_test.mjs <program that prints the script for a host setting>
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import vm from 'node:vm';

const HOST = 'app.vorblant.test';
const scriptFor = (setting) => execFileSync(process.argv[2], [setting], { encoding: 'utf8' });

function bridged(script, href) {
  const url = new URL(href);
  const window = {
    location: { protocol: url.protocol, hostname: url.hostname, port: url.port, origin: url.origin, href },
    console: { warn() {}, log() {}, error() {} },
  };
  window.window = window;
  window.document = { head: {}, body: {}, addEventListener() {} };
  vm.runInContext(script, vm.createContext(window));
  return window.__vorblantBridgeLoaded === true;
}

const CASES = [
  [`https://${HOST}/`, true],
  [`https://${HOST}/auth/desktop?access_token=a&refresh_token=b`, true],
  [`https://${HOST}/tasks#today`, true],
  ['https://APP.Vorblant.Test/', true],
  [`https://${HOST}:443/`, true],
  [`https://${HOST}:8443/`, false],
  [`https://${HOST}:444/`, false],
  [`http://${HOST}/`, false],
  [`http://${HOST}:443/`, false],
  [`wss://${HOST}/`, false],
  ['vbapp://localhost/index.html', false],
  [`https://sub.${HOST}/`, false],
  [`https://${HOST}.evil.example/`, false],
  [`https://evil${HOST}/`, false],
  ['https://vorblant.test/', false],
  [`https://${HOST}./`, false],
  [`https://evil.example/${HOST}`, false],
  [`https://evil.example/?next=https://${HOST}/`, false],
  [`https://evil.example/#${HOST}`, false],
  [`https://${HOST}@evil.example/`, false],
  [`https://evil.example\\@${HOST}/`, false],
  ['about:blank', false],
];

test('the bridge runs in a document of exactly the hosted origin', () => {
  const script = scriptFor(HOST);
  for (const [href, expected] of CASES) assert.equal(bridged(script, href), expected, href);
});

test('a hosted origin with a port of its own takes that port only', () => {
  const script = scriptFor(`${HOST}:8443`);
  assert.equal(bridged(script, `https://${HOST}:8443/tasks`), true);
  for (const href of [`https://${HOST}/tasks`, `https://${HOST}:443/`, `https://${HOST}:8444/`]) {
    assert.equal(bridged(script, href), false, href);
  }
});

test('a host setting that names no host matches no document', () => {
  for (const setting of ['', `${HOST}/path`]) {
    const script = scriptFor(setting);
    assert.equal(bridged(script, `https://${HOST}/`), false, setting);
    assert.equal(bridged(script, 'about:blank'), false, setting);
  }
});
