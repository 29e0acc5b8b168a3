// SPDX-License-Identifier: GPL-3.0-or-later
// The demo account and its catalogue: families, products, file lists and file bodies, all derived from fixed seeds,
// so every start (and every machine) serves the same sizes and checksums. Two catalogue variants exist: "base" and
// "updated" (newer versions and changed files for a few products, as if the maker had published updates).
import { FixedContent, GeneratedContent, checksumKey, seedFromText } from './content.mjs';

export const APP_VERSION = '3.0.22';
export const OFFERED_APP_VERSION = '3.0.23';

export const ACCOUNT = Object.freeze({
    username: 'demo@talvo.test',
    password: 'lumora-demo',
    firstname: 'Demo',
    fullname: 'Demo Talvo',
});

/** Seconds since 1970 of the catalogue's publication; icon stamps and file times derive from it. */
const BASE_STAMP = 1709294400; // 2024-03-01T12:00:00Z
const UPDATE_STAMP = BASE_STAMP + 86400 * 120;

export const CATALOGUE_VARIANTS = ['base', 'updated', 'empty', 'malformed', 'missing-family-name'];

const FAMILIES = [
    { key: 'PELLAR', name: 'Pellar', categories: ['main', 'exp'] },
    { key: 'CORVANE', name: 'Corvane', categories: ['main', 'exp'] },
    { key: 'KELVOR', name: 'Kelvor', categories: ['main'] },
];

const KiB = 1024;
const MiB = 1024 * KiB;

/** A minimal 64-bit Windows library whose only content is a version resource with the version: what the client reads
    to tell an installed plug-in's version. Layout: DOS header, PE header, one ".rsrc" section at 0x200 (RVA 0x1000)
    holding the type / name / language directories, one data entry and the VS_VERSIONINFO block. */
export function versionedLibrary(version) {
    const [major = 0, minor = 0, build = 0] = version.split('.').map((n) => Number(n) & 0xffff);
    const key = 'VS_VERSION_INFO\0';
    const info = Buffer.alloc(92);
    info.writeUInt16LE(92, 0);
    info.writeUInt16LE(52, 2);
    info.write(key, 6, 'utf16le');
    const fixed = 40;
    info.writeUInt32LE(0xfeef04bd, fixed);
    info.writeUInt32LE(0x00010000, fixed + 4);
    for (const at of [8, 16]) { // file and product version
        info.writeUInt32LE(((major << 16) | minor) >>> 0, fixed + at);
        info.writeUInt32LE((build << 16) >>> 0, fixed + at + 4);
    }
    info.writeUInt32LE(0x40004, fixed + 32); // VOS_NT_WINDOWS32
    info.writeUInt32LE(2, fixed + 36);       // VFT_DLL

    const rva = 0x1000;
    const resources = Buffer.alloc(0x58 + info.length);
    const directory = (at, id, target) => {
        resources.writeUInt16LE(1, at + 14);
        resources.writeUInt32LE(id, at + 16);
        resources.writeUInt32LE(target >>> 0, at + 20);
    };
    directory(0x00, 16, 0x80000000 | 0x18);    // RT_VERSION
    directory(0x18, 1, 0x80000000 | 0x30);     // its name 1
    directory(0x30, 0x409, 0x48);              // its language, then the data entry
    resources.writeUInt32LE(rva + 0x58, 0x48);
    resources.writeUInt32LE(info.length, 0x4c);
    info.copy(resources, 0x58);

    const rawSize = Math.ceil(resources.length / 0x200) * 0x200;
    const image = Buffer.alloc(0x200 + rawSize);
    image.write('MZ', 0, 'latin1');
    image.writeUInt32LE(0x40, 0x3c);
    image.write('PE\0\0', 0x40, 'latin1');
    const coff = 0x44;
    image.writeUInt16LE(0x8664, coff);     // x64
    image.writeUInt16LE(1, coff + 2);      // one section
    image.writeUInt16LE(240, coff + 16);   // optional header of PE32+ with 16 directories
    image.writeUInt16LE(0x2022, coff + 18); // executable, large addresses, DLL
    const optional = coff + 20;
    image.writeUInt16LE(0x20b, optional);
    image.writeUInt32LE(0x1000, optional + 32); // section alignment
    image.writeUInt32LE(0x200, optional + 36);  // file alignment
    image.writeUInt16LE(6, optional + 40);      // operating system version 6.0
    image.writeUInt16LE(6, optional + 48);      // subsystem version 6.0
    image.writeUInt32LE(rva + 0x1000, optional + 56); // size of image
    image.writeUInt32LE(0x200, optional + 60);  // size of headers
    image.writeUInt16LE(2, optional + 68);      // Windows GUI subsystem
    image.writeUInt32LE(16, optional + 108);    // directories
    image.writeUInt32LE(rva, optional + 112 + 2 * 8);
    image.writeUInt32LE(resources.length, optional + 112 + 2 * 8 + 4);
    const section = optional + 240;
    image.write('.rsrc', section, 'latin1');
    image.writeUInt32LE(resources.length, section + 8);
    image.writeUInt32LE(rva, section + 12);
    image.writeUInt32LE(rawSize, section + 16);
    image.writeUInt32LE(0x200, section + 20);
    image.writeUInt32LE(0x40000040, section + 36); // initialised data, readable
    resources.copy(image, 0x200);
    return image;
}

/** The one template of every stand-in setup program: a POSIX shell script named like the Windows installers.
    It takes the real installers' switches (/verysilent /sp- /DIR="folder", the folder with or without quotes); when
    LUMORA_STANDIN_LOG names a file it appends the product, the version and each argument in brackets. It installs
    the family's plug-in files, each a library carrying the version, where the client looks for them: Kelvor's
    program in Program Files; otherwise the VST2 library in the /DIR= folder (when that is an absolute path), the
    VST3 library and (but for an editor) the AAX bundle in Common Files. Program Files and Common Files are the
    Wine prefix's ($WINEPREFIX, else ~/.wine) unless ProgramFiles / CommonProgramFiles name absolute folders; without
    either it installs nothing there. It exits with LUMORA_STANDIN_EXIT_<product, blanks as "_"> when set, else with
    LUMORA_STANDIN_EXIT (default 0), before installing anything when that is not 0. */
export function installerScript({ product, version, family = product }) {
    const quote = (text) => `'${text.replace(/'/g, "'\\''")}'`;
    const plugin = family.charAt(0).toUpperCase() + family.slice(1).toLowerCase();
    const library = versionedLibrary(version).toString('base64').replace(/(.{76})/g, '$1\n');
    return [
        '#!/bin/sh',
        `# Talvo stand-in setup program for ${product} ${version}.`,
        `product=${quote(product)}`,
        `version='${version}'`,
        `plugin=${quote(plugin)}`,
        'if [ -n "$LUMORA_STANDIN_LOG" ]; then',
        '    {',
        '        printf \'%s %s\' "$product" "$version"',
        '        for argument in "$@"; do printf \' [%s]\' "$argument"; done',
        '        printf \'\\n\'',
        '    } >> "$LUMORA_STANDIN_LOG"',
        'fi',
        `code="\${LUMORA_STANDIN_EXIT_${product.replace(/[^A-Za-z0-9]/g, '_')}:-\${LUMORA_STANDIN_EXIT:-0}}"`,
        '[ "$code" = 0 ] || exit "$code"',
        '',
        'target=',
        'for argument in "$@"; do',
        '    case "$argument" in',
        '        /DIR=*|/dir=*) target=${argument#????=}; target=${target#\\"}; target=${target%\\"} ;;',
        '    esac',
        'done',
        '',
        'absolute() { case "$1" in /*) return 0 ;; *) return 1 ;; esac; }',
        'prefix=',
        'if absolute "$WINEPREFIX"; then prefix=$WINEPREFIX; elif absolute "$HOME"; then prefix=$HOME/.wine; fi',
        'programFiles=',
        'if absolute "$ProgramFiles"; then programFiles=$ProgramFiles',
        'elif [ -n "$prefix" ]; then programFiles="$prefix/drive_c/Program Files"; fi',
        'commonFiles=',
        'if absolute "$CommonProgramFiles"; then commonFiles=$CommonProgramFiles',
        'elif [ -n "$programFiles" ]; then commonFiles="$programFiles/Common Files"; fi',
        '',
        '# place <file>: writes the versioned library there, making its folders.',
        'place() { mkdir -p "$(dirname "$1")" && base64 -d > "$1" <<\'LIBRARY\' || exit 5',
        library,
        'LIBRARY',
        '}',
        '',
        'case "$product" in',
        '    Kelvor) [ -z "$programFiles" ] || place "$programFiles/Talvo/Kelvor/Kelvor.exe" ;;',
        '    *)',
        '        if absolute "$target"; then place "$target/$plugin.dll"; fi',
        '        if [ -n "$commonFiles" ]; then',
        '            place "$commonFiles/VST3/$plugin.vst3"',
        '            case "$product" in',
        '                *Editor*) ;;',
        '                *) place "$commonFiles/Avid/Audio/Plug-Ins/$plugin.aaxplugin/Contents/x64/$plugin.aaxplugin" ;;',
        '            esac',
        '        fi',
        '        ;;',
        'esac',
        'exit 0',
        '',
    ].join('\n');
}

/** Deterministic numbers for sizes and names, one stream per product. */
class Dice {
    constructor(key) {
        this.state = seedFromText(String(key)) || 1;
    }
    next() {
        let x = this.state;
        x ^= x << 13; x >>>= 0;
        x ^= x >>> 17;
        x ^= x << 5; x >>>= 0;
        this.state = x;
        return x / 4294967296;
    }
    between(lo, hi) {
        return lo + Math.floor(this.next() * (hi - lo + 1));
    }
    /** Log-uniform: as many small files as large ones per decade. */
    logBetween(lo, hi) {
        return Math.round(Math.exp(Math.log(lo) + this.next() * (Math.log(hi) - Math.log(lo))));
    }
    pick(list) {
        return list[Math.floor(this.next() * list.length)];
    }
}

const ADJECTIVES = ['Glass', 'Warm', 'Hollow', 'Bright', 'Dusty', 'Silver', 'Broken', 'Slow', 'Wide', 'Gritty',
    'Soft', 'Frozen', 'Analog', 'Distant', 'Liquid', 'Velvet'];
const NOUNS = ['Lead', 'Pad', 'Bass', 'Pluck', 'Keys', 'Arp', 'Choir', 'Bell', 'Drone', 'Sweep', 'Strings',
    'Brass', 'Sequence', 'Texture', 'Stab', 'Organ'];

function isoTime(seconds) {
    return new Date(seconds * 1000).toISOString().replace('.000Z', 'Z');
}

function fileEntry(name, content, mtime) {
    return { name, content, mtime };
}

function generated(product, name, size, mtimeSeconds, revision = '') {
    const seed = seedFromText(`${product}|${name}|${revision}`);
    return fileEntry(name, new GeneratedContent(seed, size), mtimeSeconds === null ? null : isoTime(mtimeSeconds));
}

function installerEntry(product, version, stamp, family = product) {
    const fileName = `${product.replace(/ /g, '_')}_${version}_Setup.exe`;
    return fileEntry(`$tmp$/Talvo/${fileName}`, new FixedContent(installerScript({ product, version, family })),
        isoTime(stamp));
}

/** Presets straight in one folder per product (the preset folder the client keeps clean), samples nested below. */
function contentFiles({ id, name, placeholder, extension, presets, samples, sampleMax = 3 * MiB, stamp, revision }) {
    const dice = new Dice(`${id}|${revision ?? ''}`);
    const presetFolder = `${placeholder}/Presets/${name}`;
    const sampleFolder = `${placeholder}/Samples/${name}`;
    const files = [];
    const used = new Set();
    for (let i = 0; i < presets; i++) {
        let preset;
        do preset = `${dice.pick(ADJECTIVES)} ${dice.pick(NOUNS)}`; while (used.has(preset));
        used.add(preset);
        files.push(generated(id, `${presetFolder}/${preset}.${extension}`, dice.between(KiB, 40 * KiB),
            stamp + i * 60, revision));
    }
    files.push(generated(id, `${presetFolder}/Init Empty.${extension}`, 0, stamp));
    const groups = ['Layers', 'One Shots', 'Loops/120 BPM', 'Loops/90 BPM', 'Layers/Deep/Deeper'];
    for (let i = 0; i < samples; i++) {
        const group = groups[i % groups.length];
        files.push(generated(id, `${sampleFolder}/${group}/${name} ${String(i + 1).padStart(3, '0')}.wav`,
            dice.logBetween(16 * KiB, sampleMax), stamp + 3600 + i * 60, revision));
    }
    return files;
}

function signedDecimal(crc) {
    return String(crc | 0);
}

/** Builds the products of a variant ("base" or "updated"). Records use the catalogue's own key names. */
function buildProducts(variant) {
    const updated = variant === 'updated';
    const products = [];
    const add = (p) => products.push(p);
    const icon = (slug, stamp = BASE_STAMP) => `/images/${slug}_${stamp}.svg`;

    // Pellar: the plug-in, its editor and its expansions.
    const pellarVersion = updated ? '5.4.0' : '5.3.8';
    add({
        record: {
            PRODUCT_ID: '230447', FAMILY: 'PELLAR', CATEGORY: 'main', STATUS: 'RELEASED', DISPLAY_NAME: 'Pellar',
            VERSION: pellarVersion, FREE: false, LOGO: icon('pellar_logo', updated ? UPDATE_STAMP : BASE_STAMP),
            PRIMARY_COLOR: '#ff5500', MIN_WIN: '10', LUMORA_LOGO: icon('pellar_wordmark'),
            LUMORA_SCREENSHOT: icon('pellar_screenshot'),
            LUMORA_DESCRIPTION: 'A wavetable synthesizer with four layers, a modulation matrix and a deep effects rack.',
            LAST_MODIFICATION: updated ? '2024-06-29 12:00:00' : '2024-03-01 12:00:00',
            RELEASEDATE: '2021-10-05', PAYMENT_DATE: '2022-02-14',
        },
        files: () => [
            installerEntry('Pellar', pellarVersion, updated ? UPDATE_STAMP : BASE_STAMP),
            generated(230447, '$pellar$/Presets/Factory/Init.plr', 2 * KiB, BASE_STAMP),
            generated(230447, '$pellar$/Presets/Factory/Basic Lead.plr', 3 * KiB + 17, BASE_STAMP),
        ],
    });
    add({
        record: {
            PRODUCT_ID: '251439', FAMILY: 'PELLAR', CATEGORY: 'main', STATUS: 'RELEASED',
            DISPLAY_NAME: 'Pellar_Editor', VERSION: '5.3.8', LOGO: icon('pellar_editor'), PRIMARY_COLOR: 'ff5500',
            LAST_MODIFICATION: '2024-03-01 12:00:00', RELEASEDATE: '2023-04-18',
        },
        files: () => [installerEntry('Pellar Editor', '5.3.8', BASE_STAMP, 'Pellar')],
    });

    const pellarExpansion = (id, name, extra, contentOptions, filesExtra = () => []) => add({
        record: {
            PRODUCT_ID: String(id), FAMILY: 'PELLAR', CATEGORY: 'exp', STATUS: 'RELEASED', DISPLAY_NAME: name,
            VERSION: '1.0.0', LOGO: icon(name.toLowerCase().replace(/[^a-z0-9]+/g, '_')),
            LAST_MODIFICATION: '2024-03-01 12:00:00', RELEASEDATE: '2023-09-01', ...extra,
        },
        files: () => [
            ...contentFiles({ id, name: name.replace(/_/g, ' '), placeholder: '$pellar$', extension: 'plr',
                stamp: BASE_STAMP, ...contentOptions }),
            ...filesExtra(),
        ],
    });

    pellarExpansion(300101, 'Pellar Essentials', {
        FREE: true, PRIMARY_COLOR: '#38bdf8', MIN_WIN: '10', LUMORA_PARENTS: [230447],
        LUMORA_DESCRIPTION: 'The free starter library every Pellar owner gets.', PAYMENT_DATE: '0000-00-00',
    }, { presets: 16, samples: 12 });
    pellarExpansion(300102, 'Neon Drift', {
        PRIMARY_COLOR: '#d946ef', PAYMENT_DATE: 'today', signedUrlKeys: true,
    }, { presets: 10, samples: 6 }, () => [
        generated(300102, '$pellar$/NKS/Neon Drift/Neon Lead.nksf', 5 * KiB, BASE_STAMP),
        generated(300102, '$nks_system$/Neon Drift/preview.ogg', 9 * KiB, BASE_STAMP),
    ]);
    pellarExpansion(300103, 'Glass Horizons', {
        STATUS: 'IN DEVELOPMENT', PRIMARY_COLOR: '#000000', PAYMENT_DATE: '2024-02-10',
    }, { presets: 6, samples: 3 });
    pellarExpansion(300104, 'Tape_Memories', {
        VERSION: updated ? '1.1.0' : '1.0.0', PAYMENT_DATE: '2023-11-11',
        LAST_MODIFICATION: updated ? '2024-06-29 12:00:00' : '2024-03-01 12:00:00',
    }, { presets: 8, samples: 5 }, () => [
        // One file without a time and one with a date alone: both forms stand in the file-list format. The update
        // changes one file's bytes and adds another.
        generated(300104, '$pellar$/Samples/Tape Memories/Noise/hiss.wav', 40 * KiB, null, updated ? 'r2' : ''),
        fileEntry('$pellar$/Samples/Tape Memories/Noise/wow.wav',
            new GeneratedContent(seedFromText('300104|wow'), 12 * KiB), '2024-03-01'),
        ...(updated ? [generated(300104, '$pellar$/Samples/Tape Memories/Noise/flutter.wav', 64 * KiB, UPDATE_STAMP)]
            : []),
    ]);
    pellarExpansion(300105, 'Future Sines', {
        MIN_WIN: '11', PRIMARY_COLOR: '#22c55e', PAYMENT_DATE: '2023-12-24',
    }, { presets: 4, samples: 2 });
    pellarExpansion(300106, 'Deep Textures', {
        LUMORA_REQUIREMENTS: [300101], PRIMARY_COLOR: '#a16207', PAYMENT_DATE: '2023-10-02',
        LUMORA_DESCRIPTION: 'Evolving textures built on the Essentials sample set.',
    }, { presets: 9, samples: 8 });
    pellarExpansion(300107, 'Orchestral Dust', {
        PRIMARY_COLOR: '#64748b', PAYMENT_DATE: '2023-08-08',
        LUMORA_DESCRIPTION: 'A large orchestral library: more than a gigabyte of samples.',
    }, { presets: 12, samples: 150, sampleMax: 24 * MiB }, () => [
        generated(300107, '$pellar$/Samples/Orchestral Dust/Orchestral Dust.ndb', 1024 * MiB + 12345, BASE_STAMP),
    ]);
    add({
        record: {
            PRODUCT_ID: '300108', FAMILY: 'PELLAR', CATEGORY: 'exp', STATUS: 'RELEASED', DISPLAY_NAME: 'Silent Room',
            VERSION: '1.0.0', LOGO: icon('silent_room'), LAST_MODIFICATION: '2024-03-01 12:00:00',
            RELEASEDATE: '2024-01-15',
        },
        files: () => [],
    });

    // Corvane: the plug-in and its expansions.
    add({
        record: {
            PRODUCT_ID: '227757', FAMILY: 'CORVANE', CATEGORY: 'main', STATUS: 'RELEASED', DISPLAY_NAME: 'Corvane',
            VERSION: '2.0.6', LOGO: icon('corvane_logo'), PRIMARY_COLOR: '#38bdf8',
            LUMORA_LOGO: icon('corvane_wordmark'), LUMORA_SCREENSHOT: `/images/12_corvane_screenshot_${BASE_STAMP}.png`,
            LUMORA_DESCRIPTION: 'A granular synthesizer for slowly moving sound.',
            LAST_MODIFICATION: '2024-03-01 12:00:00', RELEASEDATE: '2022-06-01', PAYMENT_DATE: '2022-06-01',
        },
        files: () => [
            installerEntry('Corvane', '2.0.6', BASE_STAMP),
            generated(227757, '$corvane$/Presets/Factory/Init.cvp', 1500, BASE_STAMP),
        ],
    });
    const corvaneExpansion = (id, name, extra, contentOptions) => add({
        record: {
            PRODUCT_ID: String(id), FAMILY: 'CORVANE', CATEGORY: 'exp', STATUS: 'RELEASED', DISPLAY_NAME: name,
            VERSION: '1.0.0', LOGO: icon(name.toLowerCase().replace(/[^a-z0-9]+/g, '_')),
            LAST_MODIFICATION: '2024-03-01 12:00:00', RELEASEDATE: '2023-03-03', ...extra,
        },
        files: () => contentFiles({ id, name, placeholder: '$corvane$', extension: 'cvp', stamp: BASE_STAMP,
            ...contentOptions }),
    });
    corvaneExpansion(400201, 'Corvane Foundations', {
        FREE: true, LOGO: `{root}/images/corvane_foundations_${BASE_STAMP}.svg`, LUMORA_PARENTS: [227757],
    }, { presets: 8, samples: 6 });
    corvaneExpansion(400202, 'Dust Circuits', {
        LUMORA_REQUIREMENTS: [400201], PRIMARY_COLOR: '#f97316', PAYMENT_DATE: '2023-07-07',
    }, { presets: 6, samples: 4 });
    corvaneExpansion(400203, 'Brass Cathedral', {
        PRIMARY_COLOR: '#eab308', PAYMENT_DATE: '2024-01-30',
    }, { presets: 5, samples: 4, sampleMax: 6 * MiB });

    // Kelvor: the sibling application, installed without a target folder.
    add({
        record: {
            PRODUCT_ID: '35000', FAMILY: 'KELVOR', CATEGORY: 'main', STATUS: 'RELEASED', DISPLAY_NAME: 'Kelvor',
            VERSION: '1.4.2', LOGO: icon('kelvor_logo'), PRIMARY_COLOR: '', LUMORA_LOGO: icon('kelvor_wordmark'),
            LUMORA_DESCRIPTION: 'The stand-alone sample librarian.', LAST_MODIFICATION: '2024-03-01 12:00:00',
            RELEASEDATE: '2023-02-02',
        },
        files: () => [installerEntry('Kelvor', '1.4.2', BASE_STAMP)],
    });
    return products;
}

const AUTO_DOWNLOADS = [
    { name: '$pellar$/Skins/Pellar Default.skin', path: '/auto/pellar/Pellar%20Default.skin', size: 48 * KiB },
    { name: '$corvane$/Tunings/Just Intonation.tun', path: '/auto/corvane/Just%20Intonation.tun', size: 700 },
];

const DELETE_LIST = [
    '$pellar$/Presets/Pellar Essentials/Obsolete Lead.plr',
    '$corvane$/Samples/Corvane Foundations/Layers/retired.wav',
];

const RENAME_LIST = [
    '$pellar$/Presets/Neon Drift Beta/ > $pellar$/Presets/Neon Drift/',
    '$pellar$/Presets/FX/Glass Leed.fxp > $pellar$/Presets/FX/Glass Lead.fxp',
    '$pellar$/Presets/Unchanged/', // no separator: skipped by the client
];

/** One catalogue variant with everything the service serves for it. Built once per variant and kept. */
class Fixtures {
    constructor(variant) {
        this.variant = variant;
        this.products = new Map();
        for (const p of buildProducts(variant)) {
            const id = Number(p.record.PRODUCT_ID);
            const files = p.files();
            this.products.set(id, { id, record: p.record, files, signedUrlKeys: !!p.record.signedUrlKeys });
        }
        this.autoDownloads = AUTO_DOWNLOADS.map((a) => ({
            ...a, content: new GeneratedContent(seedFromText(`auto|${a.name}`), a.size),
        }));
    }

    product(id) {
        return this.products.get(Number(id));
    }

    /** The owned-product catalogue; {root} in texts becomes the service's root address. */
    catalogue({ root, today }) {
        const families = FAMILIES.map((f) => f.key);
        const familyNames = Object.fromEntries(FAMILIES.map((f) => [f.key, f.name]));
        const categories = Object.fromEntries(FAMILIES.map((f) => [f.key, f.categories]));
        const data = {};
        for (const f of FAMILIES) {
            data[f.key] = Object.fromEntries(f.categories.map((c) => [c, []]));
        }
        for (const { record } of this.products.values()) {
            const out = {};
            for (const [key, value] of Object.entries(record)) {
                if (key === 'signedUrlKeys') continue;
                out[key] = typeof value === 'string' ? value.replace('{root}', root) : value;
            }
            if (out.PAYMENT_DATE === 'today') out.PAYMENT_DATE = today;
            data[record.FAMILY][record.CATEGORY].push(out);
        }
        return {
            families, familyNames, categories, data,
            'auto-downloads': this.autoDownloads.map((a) => ({ NAME: a.name, URL: root + a.path })),
            'delete-list': DELETE_LIST,
            'rename-list': RENAME_LIST,
        };
    }

    /** Address path of one product file; the variant stays in it, so lists fetched earlier stay valid. */
    filePath(product, index) {
        const base = product.files[index].name.split('/').pop();
        return `/files/${this.variant}/${product.id}/${index}/${encodeURIComponent(base)}`;
    }

    fileEntries(product) {
        return product.files.map((f) => {
            const entry = { NAME: f.name };
            if (f.mtime !== null) entry.MTIME = f.mtime;
            entry.SIZE = f.content.size;
            entry.CRC32C = f.content.crc();
            return entry;
        });
    }

    totalLength(product) {
        return product.files.reduce((sum, f) => sum + f.content.size, 0);
    }

    /** The file list of a product: sizes, checksums, times and one address per checksum. */
    fileList(product, root) {
        const urls = {};
        product.files.forEach((f, index) => {
            const crc = f.content.crc();
            urls[product.signedUrlKeys ? signedDecimal(crc) : String(crc)] = root + this.filePath(product, index);
        });
        return { urls, files: this.fileEntries(product), total_length: this.totalLength(product) };
    }

    /** The product list: the file-list format without addresses, with the description's modification stamp. */
    productList(product) {
        return {
            last_modification: product.record.LAST_MODIFICATION,
            files: this.fileEntries(product),
            total_length: this.totalLength(product),
        };
    }
}

/** Fresh fixtures of a product variant ("base" or "updated"); the service keeps one of each (fixturesFor). */
export function createFixtures(variant) {
    return new Fixtures(variant === 'updated' ? 'updated' : 'base');
}

const built = new Map();

/** The fixtures of a product variant, built on first use and kept (their checksums are computed once). */
export function fixturesFor(variant) {
    const key = variant === 'updated' ? 'updated' : 'base';
    if (!built.has(key)) built.set(key, createFixtures(key));
    return built.get(key);
}

/** Every generated body the two variants serve (product files and automatic downloads), each once. */
export function fixtureBodies() {
    const bodies = new Map();
    for (const variant of ['base', 'updated']) {
        const fixtures = fixturesFor(variant);
        const contents = [...fixtures.products.values()].flatMap((p) => p.files.map((f) => f.content));
        for (const content of [...contents, ...fixtures.autoDownloads.map((a) => a.content)]) {
            if (content instanceof GeneratedContent) bodies.set(checksumKey(content), content);
        }
    }
    return [...bodies.values()];
}

/** The catalogue body for a variant, as text: the two product variants, or one of the broken documents. */
export function catalogueText(variant, { root, today }) {
    switch (variant) {
        case 'empty':
            return '{}';
        case 'malformed':
            return '{"families": ["PELLAR", ';
        case 'missing-family-name': {
            const doc = fixturesFor('base').catalogue({ root, today });
            doc.families = ['GHOST', ...doc.families];
            doc.categories.GHOST = ['exp'];
            doc.data.GHOST = { exp: [] };
            return JSON.stringify(doc);
        }
        default:
            return JSON.stringify(fixturesFor(variant).catalogue({ root, today }));
    }
}

/** The base catalogue grown to `products` records, for measuring how the client loads a large account: the demo
    products stay as they are, and numbered copies of the expansions (ids from 700000, names and logos of their own)
    fill each family's categories in turn. Deterministic; fewer products than the demo has leave it as it is. */
export function scaledCatalogue(products, { root, today }) {
    const doc = fixturesFor('base').catalogue({ root, today });
    const records = [];
    for (const family of doc.families)
        for (const category of doc.categories[family]) records.push(...doc.data[family][category]);
    const templates = records.filter((r) => r.CATEGORY === 'exp');
    for (let i = 0; records.length < products; ++i) {
        const template = templates[i % templates.length];
        const id = 700000 + i;
        const copy = {
            ...template, PRODUCT_ID: String(id), DISPLAY_NAME: `${template.DISPLAY_NAME} ${i + 1}`,
            LOGO: `/images/generated_${id}_${BASE_STAMP}.svg`,
        };
        records.push(copy);
        doc.data[copy.FAMILY][copy.CATEGORY].push(copy);
    }
    return doc;
}

/** Markdown of a version history, in the dialect the client shows (headings, bullets, rules, plain lines). */
export function versionHistory(family, version) {
    const name = family ? family.charAt(0).toUpperCase() + family.slice(1).toLowerCase() : 'Talvo';
    const lines = [`# ${name} ${version || ''}`.trim(), '', '## What is new', '',
        `- Version ${version || 'current'} of ${name}.`, '- Faster loading of large libraries.', '',
        '### Fixes', '', '1. Presets with long names are shown in full.', '2. The browser remembers its sort order.',
        '', '---', '', `Earlier versions of ${name} are described on the maker's pages.`, ''];
    return lines.join('\n');
}
