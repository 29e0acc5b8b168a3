// SPDX-License-Identifier: GPL-3.0-or-later
// CRC-32C (Castagnoli), reflected polynomial 0x82F63B78, with slicing-by-8 tables, plus the GF(2) operators that
// combine the checksums of concatenated pieces, so a generated file of any length is checked without reading it.
// (Node's zlib.crc32 is the other CRC-32 polynomial and cannot stand in for this one.)

const POLY = 0x82f63b78;

const tables = (() => {
    const t = new Int32Array(8 * 256);
    for (let n = 0; n < 256; n++) {
        let c = n;
        for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ POLY : c >>> 1;
        t[n] = c;
    }
    for (let n = 0; n < 256; n++) {
        let c = t[n];
        for (let k = 1; k < 8; k++) {
            c = t[c & 0xff] ^ (c >>> 8);
            t[k * 256 + n] = c;
        }
    }
    return t;
})();

/** Continues a running CRC-32C (0 for a fresh one) over the bytes; returns it as an unsigned 32-bit number. */
export function crc32c(bytes, crc = 0) {
    const t = tables;
    let c = ~crc;
    let i = 0;
    const n = bytes.length;
    const end8 = n - (n % 8);
    while (i < end8) {
        const lo = c ^ (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24));
        c = t[1792 + (lo & 0xff)] ^ t[1536 + ((lo >>> 8) & 0xff)] ^ t[1280 + ((lo >>> 16) & 0xff)] ^
            t[1024 + (lo >>> 24)] ^ t[768 + bytes[i + 4]] ^ t[512 + bytes[i + 5]] ^ t[256 + bytes[i + 6]] ^
            t[bytes[i + 7]];
        i += 8;
    }
    while (i < n) c = t[(c ^ bytes[i++]) & 0xff] ^ (c >>> 8);
    return ~c >>> 0;
}

function matrixTimes(mat, vec) {
    let sum = 0;
    for (let i = 0; vec !== 0; i++, vec >>>= 1) if (vec & 1) sum ^= mat[i];
    return sum >>> 0;
}

function matrixSquare(mat) {
    const square = new Uint32Array(32);
    for (let n = 0; n < 32; n++) square[n] = matrixTimes(mat, mat[n]);
    return square;
}

/** The operator that appends `length` zero bytes to a CRC register (a 32x32 matrix over GF(2)). */
export function zerosOperator(length) {
    // One zero bit, then squared up to one byte.
    let op = new Uint32Array(32);
    op[0] = POLY;
    for (let n = 1; n < 32; n++) op[n] = 1 << (n - 1);
    op = matrixSquare(matrixSquare(matrixSquare(op)));

    let result = new Uint32Array(32); // the identity, for no zeros at all
    for (let n = 0; n < 32; n++) result[n] = (1 << n) >>> 0;
    for (let len = length; len > 0; len = Math.floor(len / 2)) {
        if (len % 2 === 1) result = composeOperators(op, result);
        if (len > 1) op = matrixSquare(op);
    }
    return result;
}

function composeOperators(outer, inner) {
    const m = new Uint32Array(32);
    for (let n = 0; n < 32; n++) m[n] = matrixTimes(outer, inner[n]);
    return m;
}

/** The CRC-32C of A followed by B, given crc(A), crc(B) and either B's length or zerosOperator(B's length). */
export function crc32cCombine(crcA, crcB, lengthOrOperator) {
    if (lengthOrOperator === 0) return crcA >>> 0;
    const op = typeof lengthOrOperator === 'number' ? zerosOperator(lengthOrOperator) : lengthOrOperator;
    return (matrixTimes(op, crcA) ^ crcB) >>> 0;
}
