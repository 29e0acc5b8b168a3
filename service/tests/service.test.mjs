// SPDX-License-Identifier: GPL-3.0-or-later
// The service as the client meets it: one real instance, reached over HTTP/2 (and HTTP/1.1) with its own CA.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { after, before, beforeEach, describe, test } from 'node:test';
import { crc32c } from '../crc32c.mjs';
import { startService } from './harness.mjs';

let service;
let cookie;

before(async () => {
    service = await startService();
});
after(async () => {
    assert.equal(await service.stop(), 0, 'the service ends cleanly on SIGTERM');
});
beforeEach(async () => {
    await service.control('POST', 'reset');
    cookie = await service.sessionCookie();
});

const form = (fields) => '&' + Object.entries(fields).map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join('&');
const formHeaders = { 'content-type': 'application/x-www-form-urlencoded' };

describe('start-up', () => {
    test('announces its root address and a CA that signs its certificate', () => {
        assert.match(service.root, /^https:\/\/127\.0\.0\.1:\d+$/);
        assert.ok(service.caFile.startsWith(service.stateFolder));
        assert.match(service.output, /^READY \S+ \S+\n$/, 'one line and nothing else');
        assert.match(service.ca.toString(), /BEGIN CERTIFICATE/);
    });

    test('speaks HTTP/2, and HTTP/1.1 to clients that offer only that', async () => {
        const two = await service.request('/images/x_1.svg');
        const one = await service.request1('/images/x_1.svg');
        assert.equal(two.status, 200);
        assert.equal(one.status, 200);
        assert.deepEqual(one.body, two.body);
        await service.request1('/images/x_1.svg');
        const log = await service.control('GET', 'log');
        assert.deepEqual(log.requests.map((r) => r.httpVersion), ['2.0', '1.1', '1.1']);
        assert.equal(log.maxConcurrentStreams, 1, 'one request after the other');
    });
});

describe('account', () => {
    test('requests for the account\'s products need a signed-in session', async () => {
        for (const p of ['/products/owned/', '/products/urls/3.0.22/windows/300101/', '/products/list/windows/300101.json']) {
            const anonymous = await service.json(p);
            assert.equal(anonymous.status, 401, p);
            assert.equal(anonymous.json.status, 'error');
            const stale = await service.request(p, { headers: { cookie: 'lumora_session=0123' } });
            assert.equal(stale.status, 401, p);
            const signedIn = await service.request(p, { headers: { cookie } });
            assert.equal(signedIn.status, 200, p);
        }
    });

    test('sign-in with the password gives the account files and a persistent session cookie', async () => {
        const reply = await service.json('/login/lumora/', { method: 'POST', headers: formHeaders,
            body: form({ username: 'demo@talvo.test', password: 'lumora-demo' }) });
        assert.equal(reply.status, 200);
        assert.equal(reply.json.status, 'success');
        assert.deepEqual(reply.json.credentials_lumora_json,
            { username: 'demo@talvo.test', firstname: 'Demo', fullname: 'Demo Talvo' });
        const avatar = Buffer.from(reply.json.avatar_png, 'base64');
        assert.deepEqual(avatar.subarray(1, 4), Buffer.from('PNG'));

        const cookies = reply.headers['set-cookie'];
        const session = cookies.find((c) => c.startsWith('lumora_session='));
        // The client keeps only cookies with a lower-case "expires" attribute across runs.
        assert.match(session, /; expires=\w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} GMT;/);
        assert.ok(cookies.some((c) => !c.includes('expires=')), 'and one cookie for the run only');

        const sessionCookie = session.split(';')[0];
        assert.equal((await service.request('/products/owned/', { headers: { cookie: sessionCookie } })).status, 200);

        // A cookie sign-in with the stored avatar's digest: a GET without body works as well as the POST.
        const digest = crypto.createHash('md5').update(avatar).digest('hex');
        const again = await service.json('/login/lumora/', { method: 'POST', headers: { ...formHeaders,
            cookie: sessionCookie }, body: form({ avatar: digest }) });
        assert.equal(again.json.status, 'success');
        assert.equal(again.json.avatar_png, undefined, 'an unchanged avatar is not sent again');
        const get = await service.json('/login/lumora/', { headers: { cookie: sessionCookie } });
        assert.equal(get.json.status, 'success');
        assert.ok(get.json.avatar_png);
    });

    test('wrong credentials and stale sessions are answered with an error message', async () => {
        const cases = [
            [{ username: 'demo@talvo.test', password: 'wrong' }, {}, 'Wrong user name or password.'],
            [{ username: 'nobody@talvo.test', password: 'lumora-demo' }, {}, 'Wrong user name or password.'],
            [{ username: 'demo@talvo.test' }, {}, 'Please enter your password.'],
            [{}, { cookie: 'lumora_session=expired' }, 'Your session has expired. Please sign in again.'],
        ];
        for (const [fields, headers, message] of cases) {
            const body = Object.keys(fields).length ? form(fields) : null;
            const reply = await service.json('/login/lumora/', { method: body ? 'POST' : 'GET',
                headers: { ...formHeaders, ...headers }, body });
            assert.equal(reply.status, 200, message);
            assert.deepEqual(reply.json, { status: 'error', message });
        }
    });

    test('sign-out deletes the session and its cookie', async () => {
        const reply = await service.json('/logout/', { headers: { cookie } });
        assert.equal(reply.json.status, 'success');
        assert.match(reply.headers['set-cookie'][0], /^lumora_session=deleted; expires=Thu, 01 Jan 1970/);
        assert.equal((await service.request('/products/owned/', { headers: { cookie } })).status, 401);
    });
});

describe('products', () => {
    test('every file of a product arrives with the size and checksum of its list, over one connection', async () => {
        const list = (await service.json('/products/urls/3.0.22/windows/300101/', { headers: { cookie } })).json;
        const session = service.connect();
        const replies = await Promise.all(list.files.map((f) => {
            const address = new URL(list.urls[String(f.CRC32C)]);
            assert.equal(address.origin, service.root);
            return service.request(address.pathname, { session });
        }));
        list.files.forEach((f, i) => {
            assert.equal(replies[i].status, 200, f.NAME);
            assert.equal(replies[i].body.length, f.SIZE, f.NAME);
            assert.equal(crc32c(replies[i].body), f.CRC32C, f.NAME);
        });

        const log = await service.control('GET', 'log?path=/files/*');
        assert.equal(log.requests.length, list.files.length);
        assert.equal(new Set(log.requests.map((r) => r.connection)).size, 1, 'all streams on one connection');
        const connection = log.connections.find((c) => c.id === log.requests[0].connection);
        assert.equal(connection.httpVersion, '2.0');
        assert.ok(connection.maxConcurrentStreams > 1, 'the streams ran side by side');
        assert.ok(log.maxConcurrentStreams >= connection.maxConcurrentStreams);
    });

    test('the product list matches the catalogue stamp; icons come as SVG and PNG', async () => {
        const catalogue = (await service.json('/products/owned/', { headers: { cookie } })).json;
        const record = catalogue.data.PELLAR.exp.find((r) => r.PRODUCT_ID === '300104');
        const list = (await service.json('/products/list/windows/300104.json', { headers: { cookie } })).json;
        assert.equal(list.last_modification, record.LAST_MODIFICATION);

        const svg = await service.request(record.LOGO);
        assert.equal(svg.headers['content-type'], 'image/svg+xml');
        assert.match(svg.body.toString(), /<svg /);
        const corvane = catalogue.data.CORVANE.main[0];
        const png = await service.request(corvane.LUMORA_SCREENSHOT);
        assert.equal(png.headers['content-type'], 'image/png');
        const full = catalogue.data.CORVANE.exp.find((r) => r.LOGO.startsWith('https://'));
        assert.equal((await service.request(new URL(full.LOGO).pathname)).status, 200);
    });

    test('automatic downloads are served from the addresses the catalogue gives', async () => {
        const catalogue = (await service.json('/products/owned/', { headers: { cookie } })).json;
        for (const { URL: address } of catalogue['auto-downloads']) {
            const reply = await service.request(new URL(address).pathname);
            assert.equal(reply.status, 200, address);
            assert.ok(reply.body.length > 0);
        }
    });

    test('switching the catalogue variant changes versions and keeps earlier file addresses valid', async () => {
        const old = (await service.json('/products/urls/3.0.22/windows/300104/', { headers: { cookie } })).json;
        const fixture = await service.control('POST', 'fixture', { catalogue: 'updated', today: '2024-07-01' });
        assert.equal(fixture.catalogue, 'updated');

        const catalogue = (await service.json('/products/owned/', { headers: { cookie } })).json;
        assert.equal(catalogue.data.PELLAR.main[0].VERSION, '5.4.0');
        assert.ok(catalogue.data.PELLAR.exp.some((r) => r.PAYMENT_DATE === '2024-07-01'));
        const fresh = (await service.json('/products/urls/3.0.22/windows/300104/', { headers: { cookie } })).json;
        assert.notDeepEqual(fresh.files, old.files);

        const [, oldAddress] = Object.entries(old.urls)[0];
        assert.equal((await service.request(new URL(oldAddress).pathname)).status, 200);

        for (const [variant, check] of [['empty', (t) => assert.equal(t, '{}')],
            ['malformed', (t) => assert.throws(() => JSON.parse(t))]]) {
            await service.control('POST', 'fixture', { catalogue: variant });
            check((await service.request('/products/owned/', { headers: { cookie } })).body.toString());
        }
        const bad = await service.control('POST', 'fixture', { catalogue: 'nonsense' });
        assert.match(bad.error, /catalogue is one of/);
    });
});

describe('faults', () => {
    const file = async () => {
        const list = (await service.json('/products/urls/3.0.22/windows/300101/', { headers: { cookie } })).json;
        const f = list.files.find((x) => x.SIZE > 100000);
        return { ...f, path: new URL(list.urls[String(f.CRC32C)]).pathname };
    };

    test('a status fault answers its count of requests, then the real reply follows', async () => {
        const f = await file();
        await service.control('POST', 'faults', { path: '/files/*', fault: 'status=503x2' });
        const statuses = [];
        for (let i = 0; i < 3; i++) statuses.push((await service.request(f.path)).status);
        assert.deepEqual(statuses, [503, 503, 200]);
        const [fault] = await service.control('GET', 'faults');
        assert.equal(fault.hits, 2);
        assert.equal(fault.remaining, 0);
        const log = await service.control('GET', 'log?path=/files/*');
        assert.deepEqual(log.requests.map((r) => r.fault), ['status=503x2', 'status=503x2', null]);
    });

    test('broken bodies: reset, short, corrupt', async () => {
        const f = await file();
        await service.control('POST', 'faults', { path: f.path, fault: 'reset=1000x1' });
        const reset = await service.request(f.path);
        assert.ok(reset.error, 'the stream was reset');
        assert.ok(reset.body.length <= 1000);

        await service.control('POST', 'faults', { path: f.path, fault: 'short=10x1' });
        const short = await service.request(f.path);
        assert.equal(short.error, null, 'a short body ends cleanly');
        assert.equal(short.body.length, 10);
        assert.equal(short.headers['content-length'], undefined);

        await service.control('POST', 'faults', { path: f.path, fault: 'corruptx1' });
        const corrupt = await service.request(f.path);
        assert.equal(corrupt.body.length, f.SIZE);
        assert.notEqual(crc32c(corrupt.body), f.CRC32C);

        const good = await service.request(f.path);
        assert.equal(crc32c(good.body), f.CRC32C, 'and then the file is whole again');
    });

    test('a reset over HTTP/1.1 drops the connection mid-body', async () => {
        const f = await file();
        await service.control('POST', 'faults', { path: f.path, fault: 'reset=500' });
        const reply = await service.request1(f.path);
        assert.ok(reply.error);
        assert.ok(reply.body.length <= 500);
    });

    test('a delay holds the headers back; a trickle sends well below 100 bytes a second', async () => {
        const f = await file();
        await service.control('POST', 'faults', { path: f.path, fault: 'delay=400x1' });
        const started = Date.now();
        assert.equal((await service.request(f.path)).status, 200);
        assert.ok(Date.now() - started >= 400);

        await service.control('POST', 'faults', { path: f.path, fault: 'trickle=50' });
        const opened = Date.now();
        let received = 0;
        const reply = await service.request(f.path, {
            onData: (chunk, stream) => {
                received += chunk.length;
                if (Date.now() - opened >= 1000) stream.close();
            },
        });
        const seconds = (Date.now() - opened) / 1000;
        assert.equal(reply.status, 200);
        assert.ok(received > 0);
        assert.ok(received / seconds < 100, `${received} bytes in ${seconds} s`);
    });

    test('an endless body has no length and goes on while the client reads; the log keeps the raw target', async () => {
        await service.control('POST', 'faults', { path: '/_test/bytes/*', fault: 'endless' });
        let received = 0;
        const reply = await service.request('/_test/bytes/10?sig=a+b%2Bc=d', {
            onData: (chunk, stream) => {
                received += chunk.length;
                if (received > 1024 * 1024) stream.close();
            },
        });
        assert.equal(reply.status, 200);
        assert.equal(reply.headers['content-length'], undefined);
        assert.ok(received > 1024 * 1024, `${received} bytes of a 10-byte file`);
        const [entry] = (await service.control('GET', 'log?path=/_test/bytes/*')).requests;
        assert.equal(entry.target, '/_test/bytes/10?sig=a+b%2Bc=d');
    });

    test('reset ends scripted faults, the log, sessions and fixtures', async () => {
        await service.control('POST', 'faults', { path: '/images/*', fault: 'status=500' });
        await service.control('POST', 'fixture', { catalogue: 'empty', update: true });
        assert.equal((await service.request('/images/a_1.svg')).status, 500);

        await service.control('POST', 'reset');
        assert.deepEqual(await service.control('GET', 'faults'), []);
        assert.deepEqual((await service.control('GET', 'log')).requests, []);
        assert.equal((await service.control('GET', 'fixture')).catalogue, 'base');
        assert.equal((await service.request('/images/a_1.svg')).status, 200);
        assert.equal((await service.request('/products/owned/', { headers: { cookie } })).status, 401);
    });

    test('a fault can add response headers', async () => {
        const cookieText = 'a=1; path=/; Expires=Wed, 21 Oct 2015 07:28:00 GMT';
        await service.control('POST', 'faults', { path: '/logout/', fault: { headers: { 'set-cookie': [cookieText] } } });
        const reply = await service.request('/logout/');
        assert.equal(reply.status, 200);
        assert.deepEqual(reply.headers['set-cookie'], [cookieText]);
    });

    test('unknown faults are refused', async () => {
        const reply = await service.control('POST', 'faults', { path: '/x', fault: 'explode=3' });
        assert.match(reply.error, /unknown fault/);
        const body = await service.control('POST', 'faults', { path: '/x', fault: { body: 'not json' } });
        assert.equal(body.path, '/x');
        assert.equal((await service.request('/x')).body.toString(), 'not json');
    });
});

describe('test endpoints', () => {
    test('bodies of any size come with their checksum', async () => {
        for (const size of [0, 1, 1000, 3 * 1024 * 1024 + 5]) {
            const reply = await service.request(`/_test/bytes/${size}?seed=9`);
            assert.equal(reply.body.length, size);
            assert.equal(Number(reply.headers['x-crc32c']), crc32c(reply.body));
        }
        const other = await service.request('/_test/bytes/100?seed=10');
        assert.notDeepEqual(other.body, (await service.request('/_test/bytes/100?seed=9')).body);
    });

    test('the echo shows the request; redirects count down', async () => {
        const echo = await service.json('/_test/echo?x=1', { method: 'POST', headers: { 'user-agent': 'lumora/3.0.22' },
            body: 'payload' });
        assert.deepEqual([echo.json.method, echo.json.body, echo.json.query.x, echo.json.headers['user-agent']],
            ['POST', 'payload', '1', 'lumora/3.0.22']);
        const hop = await service.request('/_test/redirect/3');
        assert.equal(hop.status, 302);
        assert.equal(hop.headers.location, '/_test/redirect/2');
        assert.equal((await service.request('/_test/redirect/0')).status, 200);
    });
});

describe('application services', () => {
    test('self-update is offered only when switched on and newer than the asking version', async () => {
        const ask = (version) => service.json(`/update/${version}/?os=win&os-version=10.0.19045`);
        assert.deepEqual((await ask('3.0.22')).json, { version: '3.0.22' });

        await service.control('POST', 'fixture', { update: true });
        const offer = (await ask('3.0.22')).json;
        assert.equal(offer.version, '3.0.23');
        const setup = await service.request(new URL(offer.url_win).pathname);
        assert.equal(setup.status, 200);
        assert.match(setup.body.toString(), /^#!\/bin\/sh\n/);
        assert.deepEqual((await ask('3.0.23')).json, { version: '3.0.23' });
    });

    test('version histories come as markdown for GET and POST', async () => {
        const get = await service.request('/version/?family=pellar&version=5.3.8');
        const post = await service.request('/version/', { method: 'POST', headers: formHeaders,
            body: 'family=pellar&version=5.3.8' });
        assert.equal(get.status, 200);
        assert.match(get.body.toString(), /^# Pellar 5\.3\.8\n/);
        assert.deepEqual(post.body, get.body);
        const log = await service.control('GET', 'log?path=/version/');
        assert.equal(log.requests[1].body, 'family=pellar&version=5.3.8');
    });

    test('crash uploads are kept for inspection', async () => {
        const boundary = '----lumora1234';
        const zip = crypto.randomBytes(3000);
        const field = (name, value) =>
            `--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`;
        const body = Buffer.concat([
            Buffer.from(field('product', 'lumora') + field('platform', 'win') + field('version', '3.0.22') +
                field('userID', '999999')),
            Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="files"; filename="Talvo Lumora.zip"\r\n` +
                'Content-Type: application/zip\r\n\r\n'),
            zip,
            Buffer.from(`\r\n--${boundary}--\r\n`),
        ]);
        const reply = await service.json('/crash/', { method: 'POST', body,
            headers: { 'content-type': `multipart/form-data; boundary=${boundary}` } });
        assert.deepEqual(reply.json.status, 'success');

        const [crash] = await service.control('GET', 'crashes');
        assert.deepEqual(crash.fields, { product: 'lumora', platform: 'win', version: '3.0.22', userID: '999999' });
        assert.equal(crash.file.name, 'Talvo Lumora.zip');
        assert.equal(crash.file.contentType, 'application/zip');
        assert.deepEqual(fs.readFileSync(crash.file.path), zip);

        const empty = await service.json('/crash/', { method: 'POST', body: 'x' });
        assert.equal(empty.json.status, 'error');
    });
});
