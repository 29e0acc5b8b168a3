// SPDX-License-Identifier: GPL-3.0-or-later
// How the service ends: on SIGTERM, when its standard input closes, when its parent dies; and what it keeps.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { repositoryRoot, startService } from './harness.mjs';

function isAlive(pid) {
    try {
        process.kill(pid, 0);
        return true;
    } catch {
        return false;
    }
}

async function waitUntil(predicate, timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    while (!predicate()) {
        if (Date.now() > deadline) return false;
        await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return true;
}

test('a second start with the same state folder keeps the CA', async () => {
    const first = await startService();
    const ca = fs.readFileSync(first.caFile);
    assert.equal(await first.stop({ keepState: true }), 0);
    const second = await startService(first.stateFolder);
    assert.deepEqual(fs.readFileSync(second.caFile), ca);
    assert.equal((await second.request('/images/a_1.svg')).status, 200, 'and the certificate still verifies');
    assert.equal(await second.stop(), 0);
});

test('the service stops when its standard input closes', async () => {
    const service = await startService();
    const exited = new Promise((resolve) => service.child.once('exit', (code) => resolve(code)));
    service.child.stdin.end();
    assert.equal(await exited, 0);
    fs.rmSync(service.stateFolder, { recursive: true, force: true });
});

test('the service stops when the process that started it dies', async () => {
    const state = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-service-test-'));
    const script = path.join(repositoryRoot, 'scripts', 'service');
    // A parent shell that starts the service, names its pid and waits.
    const parent = spawn('bash', ['-c', `"${script}" --port 0 --state "${state}" < /dev/null & echo "PID $!"; wait`],
        { stdio: ['ignore', 'pipe', 'inherit'] });
    let text = '';
    parent.stdout.on('data', (chunk) => (text += chunk));
    assert.ok(await waitUntil(() => /PID \d+\n[\s\S]*READY /.test(text)), text);
    const pid = Number(/PID (\d+)/.exec(text)[1]);
    assert.ok(isAlive(pid));

    parent.kill('SIGKILL');
    assert.ok(await waitUntil(() => !isAlive(pid)), 'the orphaned service ended');
    fs.rmSync(state, { recursive: true, force: true });
});
