// SPDX-License-Identifier: GPL-3.0-or-later
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { FixedContent, GeneratedContent, checksumKey, randomBytes, settleChecksums } from '../content.mjs';
import { crc32c, crc32cCombine, zerosOperator } from '../crc32c.mjs';
import { fixtureBodies } from '../fixtures.mjs';

/** The definition, one bit at a time: what the tables must agree with. */
function bitwiseCrc32c(bytes) {
    let c = 0xffffffff;
    for (const byte of bytes) {
        c ^= byte;
        for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0x82f63b78 : c >>> 1;
    }
    return (c ^ 0xffffffff) >>> 0;
}

test('CRC-32C has the Castagnoli check value and agrees with the bitwise definition', () => {
    assert.equal(crc32c(Buffer.from('123456789')), 0xe3069283);
    assert.equal(crc32c(Buffer.alloc(0)), 0);
    for (const length of [1, 7, 8, 9, 15, 16, 17, 63, 64, 1000, 4099]) {
        const data = crypto.randomBytes(length);
        assert.equal(crc32c(data), bitwiseCrc32c(data), `length ${length}`);
        // Continued in two parts from any split point.
        const split = Math.floor(length / 3);
        assert.equal(crc32c(data.subarray(split), crc32c(data.subarray(0, split))), crc32c(data));
    }
});

test('combined checksums equal the checksum of the concatenation', () => {
    for (const [a, b] of [[0, 5], [5, 0], [1, 1], [100, 3], [3, 100000], [65536, 65537]]) {
        const x = crypto.randomBytes(a);
        const y = crypto.randomBytes(b);
        const whole = crc32c(Buffer.concat([x, y]));
        assert.equal(crc32cCombine(crc32c(x), crc32c(y), b), whole, `${a} + ${b}`);
        assert.equal(crc32cCombine(crc32c(x), crc32c(y), zerosOperator(b)), whole);
    }
});

test('generated bodies stream exactly the bytes their size and checksum promise', () => {
    // Small chunks reach the combined-checksum path with cheap data; the fixture chunk size is tested below.
    const cases = [[0, 64], [1, 64], [8, 8], [9, 8], [64, 64], [65, 64], [1000, 64], [12345, 1000], [4096, 1024]];
    for (const [size, chunk] of cases) {
        const content = new GeneratedContent(1234 + size, size, chunk);
        const bytes = Buffer.concat([...content.pieces()]);
        assert.equal(bytes.length, size, `size ${size}/${chunk}`);
        assert.equal(content.crc(), crc32c(bytes), `crc ${size}/${chunk}`);
        // A later start yields the tail of the same bytes.
        const from = Math.floor(size / 3);
        assert.deepEqual(Buffer.concat([...content.pieces(from)]), bytes.subarray(from));
    }
    const big = new GeneratedContent(99, 5 * 1024 * 1024 + 77);
    let crc = 0;
    let length = 0;
    for (const piece of big.pieces()) {
        crc = crc32c(piece, crc);
        length += piece.length;
    }
    assert.equal(length, big.size);
    assert.equal(crc, big.crc());
});

test('generated bodies depend on their seed only', () => {
    const a = Buffer.concat([...new GeneratedContent(7, 3000, 1024).pieces()]);
    const b = Buffer.concat([...new GeneratedContent(7, 3000, 1024).pieces()]);
    const c = Buffer.concat([...new GeneratedContent(8, 3000, 1024).pieces()]);
    assert.deepEqual(a, b);
    assert.notDeepEqual(a, c);
    // No two chunks of one body are alike, so a chunk sent twice or out of order changes the checksum.
    assert.notDeepEqual(a.subarray(0, 1024), a.subarray(1024, 2048));
    assert.deepEqual(randomBytes(5, 100), randomBytes(5, 100));
});

test('fixed bodies report their own checksum', () => {
    const content = new FixedContent('123456789');
    assert.equal(content.size, 9);
    assert.equal(content.crc(), 0xe3069283);
    assert.deepEqual(Buffer.concat([...content.pieces(4)]), Buffer.from('56789'));
});

test('the stored checksums are those of the fixtures\' bodies, one for each and no more', () => {
    const stored = JSON.parse(readFileSync(new URL('../checksums.json', import.meta.url), 'utf8'));
    const bodies = fixtureBodies();
    assert.deepEqual(new Set(bodies.map(checksumKey)), new Set(Object.keys(stored)),
        'checksums.json is out of date: run node service/make-checksums.mjs');
    for (const content of bodies) assert.equal(stored[checksumKey(content)], content.computeCrc(), checksumKey(content));
    // What the service hands out is the stored value, without a pass over the body.
    const [first] = bodies;
    const fresh = new GeneratedContent(first.seed, first.size, first.chunkSize);
    fresh.computeCrc = () => assert.fail('a stored checksum was worked out again');
    assert.equal(fresh.crc(), stored[checksumKey(first)]);
});

test('bodies without a stored checksum are worked out one per turn of the event loop', async () => {
    // A list naming many such bodies then never holds up other connections (their handshakes included).
    const bodies = [1, 2, 3, 4].map((k) => new GeneratedContent(0xdead0000 + k, 3 * 1024 * 1024 + k));
    const knownAtEachTurn = [];
    const settled = settleChecksums(bodies);
    const count = () => bodies.filter((b) => b.checksum !== undefined).length;
    for (let turn = 0; turn < 3; turn++) {
        await new Promise((resolve) => setImmediate(resolve));
        knownAtEachTurn.push(count());
    }
    await settled;
    assert.ok(knownAtEachTurn[0] < bodies.length, `all ${bodies.length} worked out before another turn`);
    assert.equal(count(), bodies.length);
    for (const body of bodies) assert.equal(body.checksum, body.computeCrc());
});
