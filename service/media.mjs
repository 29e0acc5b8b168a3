// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures the service hands out: SVG product icons, PNG screenshots and the account's avatar, all drawn from a
// name so they stay the same from start to start.
import zlib from 'node:zlib';
import { randomBytes, seedFromText } from './content.mjs';

function palette(name) {
    const b = randomBytes(seedFromText(name), 9);
    const hex = (i) => b.subarray(i, i + 3).toString('hex');
    return [hex(0), hex(3), hex(6)];
}

/** A 256 x 256 icon: a rounded tile with a gradient and a few circles, coloured after the name. */
export function svgIcon(name) {
    const [a, b, c] = palette(name);
    const r = randomBytes(seedFromText(`${name}|shapes`), 12);
    const circles = [0, 3, 6, 9].map((i) =>
        `<circle cx="${40 + (r[i] % 176)}" cy="${40 + (r[i + 1] % 176)}" r="${12 + (r[i + 2] % 40)}" ` +
        `fill="#${c}" fill-opacity="0.55"/>`).join('');
    return [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">',
        `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#${a}"/>`,
        `<stop offset="1" stop-color="#${b}"/></linearGradient></defs>`,
        '<rect x="0" y="0" width="256" height="256" rx="24" fill="url(#g)"/>',
        circles,
        '</svg>',
        '',
    ].join('\n');
}

const crcTable = (() => {
    const t = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
        let c = n;
        for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        t[n] = c >>> 0;
    }
    return t;
})();

/** CRC-32 (the PNG chunk checksum, not the Castagnoli one of product files). */
function crc32(bytes) {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
}

/** An RGB PNG of the given size: a diagonal gradient between two colours taken from the name. */
export function pngPicture(name, width, height) {
    const [a, b] = palette(name).map((h) => [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)));
    const rows = Buffer.alloc((width * 3 + 1) * height);
    for (let y = 0; y < height; y++) {
        const row = y * (width * 3 + 1);
        rows[row] = 0; // no filter
        for (let x = 0; x < width; x++) {
            const t = (x + y) / (width + height - 2 || 1);
            for (let ch = 0; ch < 3; ch++) rows[row + 1 + x * 3 + ch] = Math.round(a[ch] + (b[ch] - a[ch]) * t);
        }
    }
    const header = Buffer.alloc(13);
    header.writeUInt32BE(width, 0);
    header.writeUInt32BE(height, 4);
    header[8] = 8; // bit depth
    header[9] = 2; // truecolour
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        pngChunk('IHDR', header),
        pngChunk('IDAT', zlib.deflateSync(rows, { level: 9 })),
        pngChunk('IEND', Buffer.alloc(0)),
    ]);
}
