// SPDX-License-Identifier: GPL-3.0-or-later
// The reference service: every endpoint the client calls, over HTTP/2 with TLS (HTTP/1.1 for clients that do not
// offer h2), on one loopback port, plus the control endpoint under /_control/ through which tests script faults,
// switch fixtures and read the request log.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http2 from 'node:http2';
import path from 'node:path';
import zlib from 'node:zlib';
import { FixedContent, GeneratedContent, settleChecksums } from './content.mjs';
import { Faults, RequestLog } from './control.mjs';
import {
    ACCOUNT, APP_VERSION, CATALOGUE_VARIANTS, OFFERED_APP_VERSION, catalogueText, fixturesFor, installerScript,
    versionHistory,
} from './fixtures.mjs';
import { pngPicture, svgIcon } from './media.mjs';

const SESSION_COOKIE = 'lumora_session';
const SESSION_DAYS = 30;
const BODY_LIMIT = 256 * 1024 * 1024;
const JSON_TYPE = 'application/json; charset=utf-8';

const DEFAULT_FIXTURE = Object.freeze({
    catalogue: 'base', update: false, updateVersion: OFFERED_APP_VERSION, today: null,
});

function compareVersions(a, b) {
    const pa = String(a).split('.').map((x) => parseInt(x, 10) || 0);
    const pb = String(b).split('.').map((x) => parseInt(x, 10) || 0);
    for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
        const d = (pa[i] ?? 0) - (pb[i] ?? 0);
        if (d !== 0) return Math.sign(d);
    }
    return 0;
}

function parseCookies(header) {
    const cookies = {};
    for (const part of String(header ?? '').split(';')) {
        const eq = part.indexOf('=');
        if (eq > 0) cookies[part.slice(0, eq).trim()] = part.slice(eq + 1).trim();
    }
    return cookies;
}

/** The parts of a multipart/form-data body: { name, fileName, contentType, data }. */
function parseMultipart(body, contentType) {
    const m = /boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(contentType ?? '');
    if (!m) return null;
    const boundary = Buffer.from(`--${m[1] ?? m[2]}`);
    const parts = [];
    let pos = body.indexOf(boundary);
    while (pos >= 0) {
        let start = pos + boundary.length;
        if (body.subarray(start, start + 2).toString() === '--') break;
        if (body.subarray(start, start + 2).toString() === '\r\n') start += 2;
        const next = body.indexOf(boundary, start);
        if (next < 0) break;
        let end = next;
        if (body.subarray(end - 2, end).toString() === '\r\n') end -= 2;
        const part = body.subarray(start, end);
        const split = part.indexOf('\r\n\r\n');
        if (split >= 0) {
            const headers = part.subarray(0, split).toString('utf8');
            const disposition = /content-disposition:([^\r\n]*)/i.exec(headers)?.[1] ?? '';
            parts.push({
                name: /\bname="([^"]*)"/i.exec(disposition)?.[1] ?? '',
                fileName: /\bfilename="([^"]*)"/i.exec(disposition)?.[1] ?? null,
                contentType: /content-type:\s*([^\r\n]*)/i.exec(headers)?.[1]?.trim() ?? null,
                data: part.subarray(split + 4),
            });
        }
        pos = next;
    }
    return parts;
}

function writeFileAtomically(file, text) {
    const temporary = `${file}.${process.pid}.tmp`;
    fs.writeFileSync(temporary, text, { mode: 0o600 });
    fs.renameSync(temporary, file);
}

export class ReferenceService {
    constructor({ stateFolder, key, cert, caFile, log = () => {} }) {
        this.stateFolder = stateFolder;
        this.caFile = caFile;
        this.log = log;
        this.faults = new Faults();
        this.requests = new RequestLog();
        this.fixture = { ...DEFAULT_FIXTURE };
        this.sessionsFile = path.join(stateFolder, 'sessions.json');
        this.sessions = this.loadSessions();
        this.crashFolder = path.join(stateFolder, 'crashes');
        this.crashes = [];
        this.active = new Set();
        this.connectionIds = new WeakMap();
        this.nextConnectionId = 1;
        this.openSessions = new Set();
        this.openSockets = new Set();
        this.avatar = pngPicture(`avatar|${ACCOUNT.username}`, 96, 96);
        this.avatarDigest = crypto.createHash('md5').update(this.avatar).digest('hex');

        this.server = http2.createSecureServer({
            key, cert, allowHTTP1: true, maxSessionMemory: 256,
            settings: { maxConcurrentStreams: 100 },
        }, (req, res) => this.handle(req, res).catch((error) => this.failed(res, error)));
        this.server.on('session', (session) => {
            this.connectionIds.set(session, this.nextConnectionId++);
            this.openSessions.add(session);
            session.on('close', () => this.openSessions.delete(session));
        });
        this.server.on('secureConnection', (socket) => {
            this.openSockets.add(socket);
            socket.on('close', () => this.openSockets.delete(socket));
        });
        this.server.on('tlsClientError', () => {}); // a client that rejects our CA or gives up: nothing to serve
    }

    listen(port) {
        return new Promise((resolve, reject) => {
            this.server.once('error', reject);
            this.server.listen(port, '127.0.0.1', () => {
                this.root = `https://127.0.0.1:${this.server.address().port}`;
                resolve(this.root);
            });
        });
    }

    /** Stops listening and ends every connection; resolves once the server has closed. */
    close() {
        for (const ctx of this.active) ctx.abort();
        const closed = new Promise((resolve) => this.server.close(() => resolve()));
        for (const session of this.openSessions) session.destroy();
        for (const socket of this.openSockets) socket.destroy();
        return closed;
    }

    failed(res, error) {
        this.log(`request failed: ${error.stack ?? error}`);
        if (!res.headersSent && !res.destroyed) {
            res.writeHead(500, { 'content-type': JSON_TYPE });
            res.end(JSON.stringify({ status: 'error', message: 'Internal error' }));
        }
    }

    connectionIdOf(req) {
        const owner = req.httpVersionMajor === 2 ? req.stream.session : req.socket;
        let id = this.connectionIds.get(owner);
        if (id === undefined) this.connectionIds.set(owner, (id = this.nextConnectionId++));
        return id;
    }

    rootFor(req) {
        const authority = req.headers[':authority'] ?? req.headers.host ?? '';
        return /^(127\.0\.0\.1|localhost):\d+$/.test(authority) ? `https://${authority}` : this.root;
    }

    async handle(req, res) {
        const url = new URL(req.url, 'https://service.invalid');
        const body = await readBody(req);
        if (url.pathname.startsWith('/_control/')) return this.handleControl(req, res, url, body);

        const headers = {};
        for (const [name, value] of Object.entries(req.headers)) if (!name.startsWith(':')) headers[name] = value;
        if (headers.host === undefined && req.headers[':authority']) headers.host = req.headers[':authority'];
        const entry = this.requests.begin({
            method: req.method, path: url.pathname, target: req.url, query: Object.fromEntries(url.searchParams), headers,
            httpVersion: req.httpVersion, connectionId: this.connectionIdOf(req),
        });
        this.requests.setBody(entry, body);
        const fault = this.faults.take(url.pathname);
        if (fault) entry.fault = fault.description;

        const ctx = new Exchange(req, res, entry, fault?.effects ?? null, this.active);
        await this.route(ctx, url, body);
    }

    async route(ctx, url, body) {
        const p = url.pathname;
        const method = ctx.req.method;
        let m;
        if ((m = /^\/login\/([A-Za-z0-9_-]+)\/?$/.exec(p))) return this.login(ctx, m[1], body);
        if (/^\/logout\/?$/.test(p)) return this.logout(ctx);
        if (/^\/products\/owned\/?$/.test(p)) return this.withSession(ctx, () => this.catalogue(ctx));
        if ((m = /^\/products\/urls\/([^/]+)\/([^/]+)\/(\d+)\/?$/.exec(p)))
            return this.withSession(ctx, () => this.fileList(ctx, m[2], m[3]));
        if ((m = /^\/products\/list\/([^/]+)\/(\d+)\.json$/.exec(p)))
            return this.withSession(ctx, () => this.productList(ctx, m[1], m[2]));
        if ((m = /^\/files\/([a-z]+)\/(\d+)\/(\d+)\/[^/]*$/.exec(p))) return this.productFile(ctx, m[1], m[2], m[3]);
        if (p.startsWith('/auto/')) return this.autoDownload(ctx, p);
        if ((m = /^\/images\/([^/]+)$/.exec(p))) return this.image(ctx, m[1]);
        if ((m = /^\/update\/([^/]+)\/?$/.exec(p))) return this.update(ctx, m[1], url);
        if ((m = /^\/downloads\/lumora-setup-([0-9.]+)\.exe$/.exec(p))) return this.setupProgram(ctx, m[1]);
        if (/^\/version\/?$/.test(p)) return this.history(ctx, url, body);
        if (/^\/crash\/?$/.test(p) && method === 'POST') return this.crashUpload(ctx, body);
        if (p.startsWith('/_test/')) return this.testEndpoint(ctx, p, url, body);
        return ctx.sendJson(404, { status: 'error', message: 'Not found' });
    }

    // ---- account -------------------------------------------------------------------------------------------------

    loadSessions() {
        try {
            return new Map(Object.entries(JSON.parse(fs.readFileSync(this.sessionsFile, 'utf8'))));
        } catch {
            return new Map();
        }
    }

    saveSessions() {
        writeFileAtomically(this.sessionsFile, JSON.stringify(Object.fromEntries(this.sessions), null, 2));
    }

    /** A new session for the user; returns its token. */
    openSession(username) {
        const token = crypto.randomBytes(24).toString('hex');
        this.sessions.set(token, { username, expires: Date.now() + SESSION_DAYS * 86400e3 });
        this.saveSessions();
        return token;
    }

    sessionOf(req) {
        const token = parseCookies(req.headers.cookie)[SESSION_COOKIE];
        const session = token ? this.sessions.get(token) : undefined;
        if (!session || session.expires <= Date.now()) return null;
        return { token, ...session };
    }

    sessionCookies(token) {
        const expires = new Date(this.sessions.get(token).expires).toUTCString();
        // The session cookie persists (it has an expiry); the region cookie lives for the client's run only.
        return [`${SESSION_COOKIE}=${token}; expires=${expires}; path=/; secure; HttpOnly`, 'talvo_region=eu; path=/'];
    }

    deletedCookie() {
        return `${SESSION_COOKIE}=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/; secure; HttpOnly`;
    }

    async login(ctx, clientId, body) {
        const form = new URLSearchParams(body.toString('utf8'));
        const username = form.get('username') ?? '';
        const password = form.get('password') ?? '';
        let token;
        if (username !== '') {
            if (password === '')
                return ctx.sendJson(200, { status: 'error', message: 'Please enter your password.' });
            if (username.toLowerCase() !== ACCOUNT.username || password !== ACCOUNT.password)
                return ctx.sendJson(200, { status: 'error', message: 'Wrong user name or password.' });
            token = this.openSession(ACCOUNT.username);
        } else {
            const session = this.sessionOf(ctx.req);
            if (!session) {
                return ctx.sendJson(200, { status: 'error', message: 'Your session has expired. Please sign in again.' },
                    { 'set-cookie': [this.deletedCookie()] });
            }
            token = session.token;
            this.sessions.get(token).expires = Date.now() + SESSION_DAYS * 86400e3;
            this.saveSessions();
        }
        const reply = {
            status: 'success',
            message: 'Signed in.',
            [`credentials_${clientId}_json`]: {
                username: ACCOUNT.username, firstname: ACCOUNT.firstname, fullname: ACCOUNT.fullname,
            },
        };
        // The client names its stored avatar by digest; an unchanged picture is not sent again.
        if (form.get('avatar') !== this.avatarDigest) reply.avatar_png = this.avatar.toString('base64');
        return ctx.sendJson(200, reply, { 'set-cookie': this.sessionCookies(token) });
    }

    logout(ctx) {
        const session = this.sessionOf(ctx.req);
        if (session) {
            this.sessions.delete(session.token);
            this.saveSessions();
        }
        return ctx.sendJson(200, { status: 'success', message: 'You have been signed out.' },
            { 'set-cookie': [this.deletedCookie()] });
    }

    withSession(ctx, serve) {
        if (!this.sessionOf(ctx.req)) return ctx.sendJson(401, { status: 'error', message: 'Not signed in.' });
        return serve();
    }

    // ---- products ------------------------------------------------------------------------------------------------

    today() {
        return this.fixture.today ?? new Date().toISOString().slice(0, 10);
    }

    catalogue(ctx) {
        const text = catalogueText(this.fixture.catalogue, { root: this.rootFor(ctx.req), today: this.today() });
        return ctx.send(200, { 'content-type': JSON_TYPE }, new FixedContent(text));
    }

    currentFixtures() {
        return fixturesFor(this.fixture.catalogue);
    }

    async fileList(ctx, platform, id) {
        const fixtures = this.currentFixtures();
        const product = fixtures.product(id);
        if (platform !== 'windows' || !product) return ctx.sendJson(404, { status: 'error', message: 'No such product' });
        await settleChecksums(product.files.map((f) => f.content));
        return ctx.sendJson(200, fixtures.fileList(product, this.rootFor(ctx.req)));
    }

    async productList(ctx, platform, id) {
        const fixtures = this.currentFixtures();
        const product = fixtures.product(id);
        if (platform !== 'windows' || !product) return ctx.sendJson(404, { status: 'error', message: 'No such product' });
        await settleChecksums(product.files.map((f) => f.content));
        return ctx.sendJson(200, fixtures.productList(product));
    }

    productFile(ctx, variant, id, index) {
        const product = ['base', 'updated'].includes(variant) ? fixturesFor(variant).product(id) : undefined;
        const file = product?.files[Number(index)];
        if (!file) return ctx.sendJson(404, { status: 'error', message: 'No such file' });
        return ctx.send(200, { 'content-type': 'application/octet-stream' }, file.content);
    }

    autoDownload(ctx, p) {
        const download = this.currentFixtures().autoDownloads.find((a) => a.path === p);
        if (!download) return ctx.sendJson(404, { status: 'error', message: 'No such file' });
        return ctx.send(200, { 'content-type': 'application/octet-stream' }, download.content);
    }

    image(ctx, name) {
        const base = name.replace(/\.[^.]*$/, '');
        if (/\.svg$/i.test(name))
            return ctx.send(200, { 'content-type': 'image/svg+xml' }, new FixedContent(svgIcon(base)));
        if (/\.png$/i.test(name))
            return ctx.send(200, { 'content-type': 'image/png' }, new FixedContent(pngPicture(base, 480, 270)));
        return ctx.sendJson(404, { status: 'error', message: 'No such image' });
    }

    // ---- application ---------------------------------------------------------------------------------------------

    update(ctx, version, url) {
        const offered = this.fixture.updateVersion;
        if (this.fixture.update && compareVersions(version, offered) < 0) {
            const setup = `${this.rootFor(ctx.req)}/downloads/lumora-setup-${offered}.exe`;
            return ctx.sendJson(200, { version: offered, url_win: setup });
        }
        return ctx.sendJson(200, { version });
    }

    setupProgram(ctx, version) {
        const script = installerScript({ product: 'Talvo Lumora', version });
        return ctx.send(200, { 'content-type': 'application/octet-stream' }, new FixedContent(script));
    }

    history(ctx, url, body) {
        const params = new URLSearchParams(url.search);
        if (ctx.req.method === 'POST') for (const [k, v] of new URLSearchParams(body.toString('utf8'))) params.set(k, v);
        const family = params.get('family');
        if (!family) return ctx.send(404, { 'content-type': 'text/plain; charset=utf-8' }, new FixedContent(''));
        return ctx.send(200, { 'content-type': 'text/markdown; charset=utf-8' },
            new FixedContent(versionHistory(family, params.get('version') ?? '')));
    }

    crashUpload(ctx, body) {
        const parts = parseMultipart(body, ctx.req.headers['content-type']);
        const fields = {};
        let upload = null;
        for (const part of parts ?? []) {
            if (part.fileName !== null) upload ??= part;
            else fields[part.name] = part.data.toString('utf8');
        }
        if (!upload || upload.name !== 'files' || !fields.product)
            return ctx.sendJson(200, { status: 'error', message: 'No crash report attached.' });

        const id = this.crashes.length + 1;
        const folder = path.join(this.crashFolder, String(id));
        fs.mkdirSync(folder, { recursive: true });
        const fileName = path.basename(upload.fileName) || 'upload.bin';
        const file = path.join(folder, fileName);
        fs.writeFileSync(file, upload.data);
        const record = {
            id, time: Date.now(), fields,
            file: { field: upload.name, name: upload.fileName, contentType: upload.contentType, size: upload.data.length,
                path: file },
        };
        fs.writeFileSync(path.join(folder, 'upload.json'), JSON.stringify(record, null, 2));
        this.crashes.push(record);
        return ctx.sendJson(200, { status: 'success', message: 'Crash report received.' });
    }

    /** Plain endpoints for the transfer classes' own tests: bodies of any size, an echo, redirect chains. */
    testEndpoint(ctx, p, url, body) {
        let m;
        if ((m = /^\/_test\/bytes\/(\d+)$/.exec(p))) {
            const content = new GeneratedContent(Number(url.searchParams.get('seed') ?? 1), Number(m[1]));
            return ctx.send(200, { 'content-type': 'application/octet-stream', 'x-crc32c': String(content.crc()) },
                content);
        }
        if (p === '/_test/echo') {
            const { req } = ctx;
            const headers = Object.fromEntries(Object.entries(req.headers).filter(([k]) => !k.startsWith(':')));
            const parts = parseMultipart(body, req.headers['content-type'])?.map((part) => ({
                name: part.name, fileName: part.fileName, contentType: part.contentType, size: part.data.length,
                text: part.fileName === null ? part.data.toString('utf8') : undefined,
                md5: crypto.createHash('md5').update(part.data).digest('hex'),
            }));
            return ctx.sendJson(200, { method: req.method, path: p, query: Object.fromEntries(url.searchParams),
                headers, body: parts ? undefined : body.toString('utf8'), httpVersion: req.httpVersion, parts });
        }
        if (p === '/_test/gzip') {
            const text = 'lumora '.repeat(1000);
            return ctx.send(200, { 'content-type': 'text/plain', 'content-encoding': 'gzip' },
                new FixedContent(zlib.gzipSync(Buffer.from(text))));
        }
        if (p === '/_test/cookies')
            return ctx.sendJson(200, { status: 'success' }, { 'set-cookie': ['a=1; Path=/', 'b=2; Path=/'] });
        if ((m = /^\/_test\/status\/(\d{3})$/.exec(p)))
            return ctx.send(Number(m[1]), { 'content-type': 'text/plain' }, new FixedContent(Buffer.from(`status ${m[1]}`)));
        if ((m = /^\/_test\/redirect\/(\d+)$/.exec(p))) {
            const left = Number(m[1]);
            if (left === 0) return ctx.sendJson(200, { redirected: true });
            return ctx.sendJson(302, { status: 'redirect' }, { location: `/_test/redirect/${left - 1}` });
        }
        return ctx.sendJson(404, { status: 'error', message: 'Not found' });
    }

    // ---- control -------------------------------------------------------------------------------------------------

    async handleControl(req, res, url, body) {
        const reply = (status, value) => {
            res.writeHead(status, { 'content-type': JSON_TYPE });
            res.end(JSON.stringify(value));
        };
        const remote = req.socket?.remoteAddress ?? req.stream?.session?.socket?.remoteAddress ?? '';
        if (!['127.0.0.1', '::1', '::ffff:127.0.0.1'].includes(remote)) return reply(403, { error: 'loopback only' });

        let input = {};
        if (body.length > 0) {
            try {
                input = JSON.parse(body.toString('utf8'));
            } catch {
                return reply(400, { error: 'the body is not JSON' });
            }
        }
        const route = `${req.method} ${url.pathname.replace(/\/$/, '')}`;
        try {
            switch (route) {
                case 'GET /_control/info':
                    return reply(200, { pid: process.pid, root: this.root, caFile: this.caFile,
                        state: this.stateFolder, appVersion: APP_VERSION, account: ACCOUNT });
                case 'POST /_control/reset':
                    this.reset();
                    return reply(200, { ok: true });
                case 'GET /_control/faults':
                    return reply(200, this.faults.all());
                case 'POST /_control/faults':
                    if (typeof input.path !== 'string' || input.fault === undefined)
                        return reply(400, { error: 'give "path" and "fault"' });
                    return reply(200, this.faults.add(input.path, input.fault));
                case 'DELETE /_control/faults':
                    this.faults.clear();
                    return reply(200, { ok: true });
                case 'GET /_control/log':
                    return reply(200, this.requests.snapshot(url.searchParams.get('path')));
                case 'DELETE /_control/log':
                    this.requests.clear();
                    return reply(200, { ok: true });
                case 'GET /_control/fixture':
                    return reply(200, this.fixture);
                case 'POST /_control/fixture':
                    return reply(200, this.setFixture(input));
                case 'POST /_control/session': {
                    const token = this.openSession(ACCOUNT.username);
                    return reply(200, { name: SESSION_COOKIE, value: token, cookie: `${SESSION_COOKIE}=${token}` });
                }
                case 'DELETE /_control/sessions':
                    this.sessions.clear();
                    this.saveSessions();
                    return reply(200, { ok: true });
                case 'GET /_control/crashes':
                    return reply(200, this.crashes);
                case 'POST /_control/shutdown':
                    reply(200, { ok: true });
                    res.on('finish', () => process.kill(process.pid, 'SIGTERM'));
                    return;
                default:
                    return reply(404, { error: `no control endpoint ${route}` });
            }
        } catch (error) {
            return reply(400, { error: String(error.message ?? error) });
        }
    }

    setFixture(input) {
        const next = { ...this.fixture };
        for (const [key, value] of Object.entries(input)) {
            if (!(key in DEFAULT_FIXTURE)) throw new Error(`unknown fixture setting "${key}"`);
            next[key] = value;
        }
        if (!CATALOGUE_VARIANTS.includes(next.catalogue))
            throw new Error(`catalogue is one of ${CATALOGUE_VARIANTS.join(', ')}`);
        if (typeof next.update !== 'boolean') throw new Error('update is true or false');
        if (next.today !== null && !/^\d{4}-\d{2}-\d{2}$/.test(next.today)) throw new Error('today is YYYY-MM-DD');
        this.fixture = next;
        return this.fixture;
    }

    /** Back to a fresh start: no faults, empty log, default fixtures, no sessions, no crash uploads. */
    reset() {
        for (const ctx of this.active) ctx.abort();
        this.faults.clear();
        this.requests.clear();
        this.fixture = { ...DEFAULT_FIXTURE };
        this.sessions.clear();
        this.saveSessions();
        this.crashes = [];
        fs.rmSync(this.crashFolder, { recursive: true, force: true });
    }
}

function readBody(req) {
    return new Promise((resolve, reject) => {
        const chunks = [];
        let length = 0;
        req.on('data', (chunk) => {
            length += chunk.length;
            if (length <= BODY_LIMIT) chunks.push(chunk);
        });
        req.on('end', () => resolve(Buffer.concat(chunks)));
        req.on('error', reject);
        req.on('aborted', () => resolve(Buffer.concat(chunks)));
    });
}

/** One request and its answer, with the scripted fault applied while the answer is sent. */
class Exchange {
    constructor(req, res, entry, fault, active) {
        this.req = req;
        this.res = res;
        this.entry = entry;
        this.fault = fault;
        this.closed = false;
        this.wakers = new Set();
        this.active = active;
        const onClose = () => {
            this.closed = true;
            this.entry.close();
            this.active.delete(this);
            for (const wake of this.wakers) wake();
        };
        res.on('close', onClose);
        res.on('finish', () => {
            this.entry.completed = true;
        });
        if (fault) active.add(this);
    }

    /** Ends the answer abruptly: RST_STREAM on HTTP/2, a dropped connection on HTTP/1.1. */
    abort() {
        if (this.closed) return;
        if (this.req.httpVersionMajor === 2) this.res.stream.close(http2.constants.NGHTTP2_INTERNAL_ERROR);
        else this.res.socket?.destroy();
    }

    /** Resolves after the time, or at once when the exchange closes. */
    wait(ms) {
        return new Promise((resolve) => {
            if (this.closed) return resolve();
            const done = () => {
                clearTimeout(timer);
                this.wakers.delete(done);
                resolve();
            };
            const timer = setTimeout(done, ms);
            this.wakers.add(done);
        });
    }

    /** Writes a piece, waiting while the peer's window is full; resolves once it has been handed on. */
    write(piece) {
        return new Promise((resolve) => {
            if (this.closed) return resolve();
            const done = () => {
                this.wakers.delete(done);
                resolve();
            };
            this.wakers.add(done);
            if (this.res.write(piece)) done();
            else this.res.once('drain', done);
        });
    }

    flush() {
        return new Promise((resolve) => {
            if (this.closed) return resolve();
            this.wakers.add(resolve);
            this.res.write(Buffer.alloc(0), () => resolve());
        });
    }

    /** A body without a length that does not end while the client reads: JSON-looking bytes, 64 KiB at a time.
        It stops by itself after 4 GiB so that a client without a ceiling cannot keep the service busy forever. */
    async sendEndless(status, headers) {
        const head = { ...headers, ...(this.fault?.headers ?? {}) };
        delete head['content-length'];
        this.res.writeHead(status, head);
        this.entry.status = status;
        const piece = Buffer.alloc(64 * 1024, '[');
        for (let sent = 0; !this.closed && sent < 4 * 1024 ** 3; sent += piece.length) {
            await this.write(piece);
            this.entry.bytesSent = sent + piece.length;
        }
        if (!this.closed) this.res.end();
    }

    sendJson(status, value, headers = {}) {
        return this.send(status, { 'content-type': JSON_TYPE, ...headers },
            new FixedContent(JSON.stringify(value)));
    }

    async send(status, headers, content) {
        const f = this.fault;
        if (f?.delay) await this.wait(f.delay);
        if (this.closed) return;

        if (f?.status !== undefined) {
            status = f.status;
            const text = f.body ?? JSON.stringify({ status: 'error', message: `Scripted status ${f.status}` });
            headers = { 'content-type': f.contentType ?? (f.body !== undefined ? 'text/plain' : JSON_TYPE) };
            content = new FixedContent(text);
        } else if (f?.body !== undefined) {
            headers = { ...headers, 'content-type': f.contentType ?? headers['content-type'] };
            content = new FixedContent(f.body);
        }

        if (f?.endless) return this.sendEndless(status, headers);

        // These statuses carry no body (HTTP/2 refuses one outright).
        if ([204, 205, 304].includes(status)) content = new FixedContent('');
        const size = content.size;
        let limit = size;
        const short = f?.short !== undefined;
        const reset = f?.reset !== undefined;
        if (short) limit = f.short === true ? Math.floor(size / 2) : Math.min(f.short, size);
        if (reset) limit = Math.min(f.reset, size);
        const corruptAt = f?.corrupt === undefined ? -1 : f.corrupt === true ? Math.floor(size / 2) : f.corrupt;

        // A short body ends the stream cleanly, so it must not announce the full length.
        const head = { ...headers, ...(f?.headers ?? {}) };
        if (!short) head['content-length'] = String(size);
        this.res.writeHead(status, head);
        this.entry.status = status;

        // A trickle goes out a tenth of a second's worth at a time.
        const step = f?.trickle ? Math.max(1, Math.floor(f.trickle / 10)) : Infinity;
        let sent = 0;
        for (const piece of limit > 0 ? content.pieces() : []) {
            if (this.closed) return;
            let p = sent + piece.length > limit ? piece.subarray(0, limit - sent) : piece;
            if (corruptAt >= sent && corruptAt < sent + p.length) {
                p = Buffer.from(p);
                p[corruptAt - sent] ^= 0xff;
            }
            for (let i = 0; i < p.length && !this.closed; i += step) {
                const part = step === Infinity ? p : p.subarray(i, i + step);
                await this.write(part);
                sent += part.length;
                this.entry.bytesSent = sent;
                if (step !== Infinity) await this.wait(100);
            }
            if (sent >= limit) break;
        }
        if (this.closed) return;
        if (reset) {
            await this.flush();
            await this.wait(20); // lets the bytes leave before the reset overtakes them
            this.abort();
            return;
        }
        this.res.end();
    }
}
