// Runs the script that the page-load hook evaluates in stand-in documents: the bridge must run
// only in a document on https and the hosted host, and only once that document has a body.
// Usage: node startup_page_script_test.mjs <program that prints the script for a host>
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import vm from 'node:vm';

const HOST = 'app.vorblant.test';
const script = execFileSync(process.argv[2], [HOST], { encoding: 'utf8' });

function page(href, { body = true } = {}) {
  const url = new URL(href);
  const listeners = [];
  const window = {
    location: { protocol: url.protocol, hostname: url.hostname, href },
    console: { warn() {}, log() {}, error() {} },
  };
  const document = {
    body: body ? {} : null,
    addEventListener(type, fn) { listeners.push({ type, fn }); },
  };
  window.window = window;
  window.document = document;
  const context = vm.createContext(window);
  return {
    evaluate: () => vm.runInContext(script, context),
    contentLoaded() {
      document.body = {};
      for (const l of listeners.splice(0)) if (l.type === 'DOMContentLoaded') l.fn();
    },
    bridged: () => window.__vorblantBridgeLoaded === true,
  };
}

test('the bridge runs in a loaded page of the hosted host', () => {
  for (const href of [`https://${HOST}/`, `https://${HOST}:8443/auth/desktop?access_token=a`]) {
    const p = page(href);
    p.evaluate();
    assert.equal(p.bridged(), true, href);
  }
});

test('a document on any other address gets nothing', () => {
  for (const href of [`http://${HOST}/`, `https://sub.${HOST}/`, `https://other.test/${HOST}`,
                      `https://${HOST}.other.test/`, 'vbapp://localhost/index.html']) {
    const p = page(href);
    p.evaluate();
    p.contentLoaded();
    assert.equal(p.bridged(), false, href);
  }
});

test('a document without a body yet gets the bridge once its content has loaded', () => {
  const p = page(`https://${HOST}/`, { body: false });
  p.evaluate();
  assert.equal(p.bridged(), false);
  p.contentLoaded();
  assert.equal(p.bridged(), true);
});
