// SPDX-License-Identifier: GPL-3.0-or-later
// Starts the real service as a child process and talks to it over HTTP/2 and HTTP/1.1, as the client does.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http2 from 'node:http2';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repositoryRoot = path.resolve(here, '..', '..');

/** Starts scripts/service on a free port with a fresh (or the given) state folder. */
export function startService(stateFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-service-test-'))) {
    const child = spawn(path.join(repositoryRoot, 'scripts', 'service'), ['--port', '0', '--state', stateFolder, '--watch-stdin'],
        { stdio: ['pipe', 'pipe', 'inherit'] });
    return new Promise((resolve, reject) => {
        let text = '';
        const fail = (why) => {
            child.kill('SIGKILL');
            reject(new Error(`the service did not start: ${why}; output: ${text}`));
        };
        child.on('exit', (code) => fail(`exited with ${code}`));
        child.stdout.on('data', (chunk) => {
            text += chunk;
            const line = /^READY (\S+) (\S+)\n/.exec(text);
            if (!line) return;
            child.removeAllListeners('exit');
            const service = new ServiceUnderTest(child, line[1], line[2], stateFolder, text);
            resolve(service);
        });
    });
}

export class ServiceUnderTest {
    constructor(child, root, caFile, stateFolder, output) {
        this.child = child;
        this.root = root;
        this.caFile = caFile;
        this.ca = fs.readFileSync(caFile);
        this.stateFolder = stateFolder;
        this.output = output;
        this.sessions = [];
    }

    /** Stops the service with SIGTERM; resolves with its exit code. */
    async stop({ keepState = false } = {}) {
        for (const s of this.sessions) s.close();
        const exited = new Promise((resolve) => this.child.once('exit', (code) => resolve(code)));
        this.child.kill('SIGTERM');
        const code = await exited;
        if (!keepState) fs.rmSync(this.stateFolder, { recursive: true, force: true });
        return code;
    }

    /** A new HTTP/2 connection; closed by stop(). */
    connect() {
        const session = http2.connect(this.root, { ca: this.ca });
        session.on('error', () => {});
        this.sessions.push(session);
        return session;
    }

    /** One HTTP/2 request; resolves with { status, headers, body } or, for a reset stream, { error, body }. */
    request(urlPath, { method = 'GET', headers = {}, body = null, session = null, onData = null } = {}) {
        const s = session ?? this.shared ?? (this.shared = this.connect());
        return new Promise((resolve) => {
            const stream = s.request({ ':method': method, ':path': urlPath, ...headers });
            const chunks = [];
            let response = null;
            stream.on('response', (h) => (response = h));
            stream.on('data', (chunk) => {
                chunks.push(chunk);
                onData?.(chunk, stream);
            });
            const finish = (error) => resolve({
                status: response?.[':status'] ?? 0, headers: response ?? {}, body: Buffer.concat(chunks), error,
            });
            stream.on('end', () => finish(null));
            stream.on('error', (error) => finish(error));
            stream.on('close', () => {
                if (stream.rstCode) finish(new Error(`stream reset with code ${stream.rstCode}`));
            });
            if (body !== null) stream.end(body);
            else stream.end();
        });
    }

    /** One HTTP/1.1 request (ALPN offers only http/1.1). */
    request1(urlPath, { method = 'GET', headers = {}, body = null } = {}) {
        return new Promise((resolve) => {
            const req = https.request(this.root + urlPath, { method, headers, ca: this.ca, ALPNProtocols: ['http/1.1'],
                agent: false }, (res) => {
                const chunks = [];
                res.on('data', (c) => chunks.push(c));
                res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks),
                    error: null }));
                res.on('error', (error) => resolve({ status: res.statusCode, headers: res.headers,
                    body: Buffer.concat(chunks), error }));
                res.on('aborted', () => resolve({ status: res.statusCode, headers: res.headers,
                    body: Buffer.concat(chunks), error: new Error('aborted') }));
            });
            req.on('error', (error) => resolve({ status: 0, headers: {}, body: Buffer.alloc(0), error }));
            req.end(body ?? undefined);
        });
    }

    async json(urlPath, options) {
        const reply = await this.request(urlPath, options);
        return { ...reply, json: JSON.parse(reply.body.toString('utf8')) };
    }

    async control(method, what, value) {
        const reply = await this.request(`/_control/${what}`, {
            method, headers: value === undefined ? {} : { 'content-type': 'application/json' },
            body: value === undefined ? null : JSON.stringify(value),
        });
        return JSON.parse(reply.body.toString('utf8'));
    }

    /** The Cookie header of a fresh session, made through the control endpoint. */
    async sessionCookie() {
        return (await this.control('POST', 'session')).cookie;
    }
}
