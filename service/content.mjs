// SPDX-License-Identifier: GPL-3.0-or-later
// File bodies of the fixture catalogue, made on the fly from a seed so nothing large is stored. A generated body is
// a run of chunks: chunk k is one pseudo-random base block (from the seed) with an 8-byte tweak (from the seed and k)
// XORed over its start. Serving costs a copy per chunk, and the CRC-32C of any length follows from the base block's
// checksum through the combine operators instead of a pass over the whole body.
import { readFileSync } from 'node:fs';
import { crc32c, crc32cCombine, zerosOperator } from './crc32c.mjs';

export const CHUNK_SIZE = 1 << 20;

/** A 32-bit seed from a text (FNV-1a), so file seeds follow from stable names. */
export function seedFromText(text) {
    let h = 0x811c9dc5;
    for (const byte of Buffer.from(text, 'utf8')) h = Math.imul(h ^ byte, 0x01000193);
    return h >>> 0;
}

function splitmix32(x) {
    x = (x + 0x9e3779b9) >>> 0;
    x = Math.imul(x ^ (x >>> 16), 0x85ebca6b);
    x = Math.imul(x ^ (x >>> 13), 0xc2b2ae35);
    return (x ^ (x >>> 16)) >>> 0;
}

/** `length` pseudo-random bytes from the seed (xorshift128, little-endian words). */
export function randomBytes(seed, length) {
    const words = new Uint32Array(Math.ceil(length / 4));
    let a = splitmix32(seed), b = splitmix32(a), c = splitmix32(b), d = splitmix32(c) | 1;
    for (let i = 0; i < words.length; i++) {
        let t = a ^ (a << 11);
        a = b; b = c; c = d;
        d = (d ^ (d >>> 19) ^ t ^ (t >>> 8)) >>> 0;
        words[i] = d;
    }
    return Buffer.from(words.buffer, 0, length);
}

const operatorCache = new Map();
function operatorFor(length) {
    let op = operatorCache.get(length);
    if (!op) operatorCache.set(length, (op = zerosOperator(length)));
    return op;
}

const zeroCrcCache = new Map();
function crcOfZeros(length) {
    let c = zeroCrcCache.get(length);
    if (c === undefined) zeroCrcCache.set(length, (c = crc32c(Buffer.alloc(length))));
    return c;
}

/** The key of a generated body in checksums.json: everything its bytes follow from. */
export function checksumKey(content) {
    return `${content.seed}:${content.size}:${content.chunkSize}`;
}

/** The stored checksums of the fixtures' bodies (make-checksums.mjs writes them); other bodies are worked out. */
const storedChecksums = new Map(
    Object.entries(JSON.parse(readFileSync(new URL('./checksums.json', import.meta.url), 'utf8'))));

/** Works out the checksums of the bodies not known yet, one body per turn of the event loop: the first list of a
    product with many large files then never holds up the other connections (their TLS handshakes included) for the
    seconds it takes under load. */
export async function settleChecksums(contents) {
    for (const content of contents) {
        if (content.checksum !== undefined) continue;
        content.crc();
        await new Promise((resolve) => setImmediate(resolve));
    }
}

/** A body made from a seed; `chunkSize` is fixed for the fixtures and smaller only in tests. */
export class GeneratedContent {
    constructor(seed, size, chunkSize = CHUNK_SIZE) {
        if (chunkSize < 8) throw new RangeError('chunks hold at least the 8-byte tweak');
        this.seed = seed >>> 0;
        this.size = size;
        this.chunkSize = chunkSize;
        this.checksum = undefined;
        this.baseBlock = null;
    }

    base() {
        if (!this.baseBlock) this.baseBlock = randomBytes(this.seed, Math.min(this.size, this.chunkSize));
        return this.baseBlock;
    }

    tweak(k) {
        const t = Buffer.alloc(8);
        const hi = splitmix32(this.seed ^ Math.imul(k + 1, 0x27d4eb2f));
        t.writeUInt32LE(splitmix32(hi ^ k), 0);
        t.writeUInt32LE(hi, 4);
        return t;
    }

    /** Chunk k in a fresh buffer. */
    chunk(k) {
        const start = k * this.chunkSize;
        const length = Math.min(this.chunkSize, this.size - start);
        const out = Buffer.allocUnsafe(length);
        this.base().copy(out, 0, 0, length);
        const t = this.tweak(k);
        for (let i = 0; i < Math.min(8, length); i++) out[i] ^= t[i];
        return out;
    }

    /** The body as buffers of at most one chunk, in order, beginning at byte `from`. */
    *pieces(from = 0) {
        for (let k = Math.floor(from / this.chunkSize); k * this.chunkSize < this.size; k++) {
            const c = this.chunk(k);
            const skip = Math.max(0, from - k * this.chunkSize);
            yield skip > 0 ? c.subarray(skip) : c;
        }
    }

    crc() {
        if (this.checksum === undefined) this.checksum = storedChecksums.get(checksumKey(this)) ?? this.computeCrc();
        return this.checksum;
    }

    computeCrc() {
        const c = this.chunkSize;
        const fullChunks = Math.floor(this.size / c);
        const rest = this.size % c;
        if (fullChunks === 0) return crc32c(this.chunk(0));

        // crc(base ^ tweakMessage) = crc(base) ^ crc(tweakMessage) ^ crc(zeros): the three have one length.
        const baseCrc = crc32c(this.base());
        const zerosCrc = crcOfZeros(c);
        const tailZerosCrc = crcOfZeros(c - 8);
        const tailOp = operatorFor(c - 8);
        const chunkOp = operatorFor(c);

        let crc = 0;
        for (let k = 0; k < fullChunks; k++) {
            const tweakMessageCrc = crc32cCombine(crc32c(this.tweak(k)), tailZerosCrc, tailOp);
            const chunkCrc = (baseCrc ^ tweakMessageCrc ^ zerosCrc) >>> 0;
            crc = k === 0 ? chunkCrc : crc32cCombine(crc, chunkCrc, chunkOp);
        }
        if (rest > 0) crc = crc32cCombine(crc, crc32c(this.chunk(fullChunks)), rest);
        return crc;
    }
}

/** A body held in memory (installers, small texts). */
export class FixedContent {
    constructor(bytes) {
        this.bytes = Buffer.isBuffer(bytes) ? bytes : Buffer.from(bytes, 'utf8');
        this.size = this.bytes.length;
        this.checksum = undefined;
    }

    *pieces(from = 0) {
        if (from < this.size) yield this.bytes.subarray(from);
    }

    crc() {
        if (this.checksum === undefined) this.checksum = crc32c(this.bytes);
        return this.checksum;
    }
}
