// SPDX-License-Identifier: GPL-3.0-or-later
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { crc32c } from '../crc32c.mjs';
import { catalogueText, createFixtures, scaledCatalogue } from '../fixtures.mjs';

const root = 'https://127.0.0.1:1';
const GiB = 1024 * 1024 * 1024;

function allFileLists(variant) {
    const fixtures = createFixtures(variant);
    return [...fixtures.products.values()].map((p) => fixtures.fileList(p, root));
}

function records(variant, today = '2024-05-01') {
    const doc = JSON.parse(catalogueText(variant, { root, today }));
    const out = new Map();
    for (const family of doc.families)
        for (const category of doc.categories[family])
            for (const r of doc.data[family][category]) out.set(Number(r.PRODUCT_ID), r);
    return { doc, byId: out };
}

test('file lists are the same on every build, names, sizes and checksums alike', () => {
    assert.deepEqual(allFileLists('base'), allFileLists('base'));
    assert.deepEqual(allFileLists('updated'), allFileLists('updated'));
});

test('every file list agrees with itself: one address per checksum, the total is the sum', () => {
    for (const variant of ['base', 'updated']) {
        const fixtures = createFixtures(variant);
        for (const product of fixtures.products.values()) {
            const list = fixtures.fileList(product, root);
            assert.equal(list.total_length, list.files.reduce((s, f) => s + f.SIZE, 0));
            const keys = Object.keys(list.urls).map((k) => Number(k) >>> 0);
            for (const f of list.files) assert.ok(keys.includes(f.CRC32C), `${f.NAME} has an address`);
            for (const f of list.files) assert.match(f.NAME, /^\$[a-z_]+\$\//, 'paths begin with a placeholder');
            assert.equal(new Set(list.files.map((f) => f.NAME)).size, list.files.length, 'names are unique');
        }
    }
});

test('the catalogue shows every kind of product the views tell apart', () => {
    const { doc, byId } = records('base');
    assert.deepEqual(doc.families, ['PELLAR', 'CORVANE', 'KELVOR']);
    assert.deepEqual(doc.familyNames, { PELLAR: 'Pellar', CORVANE: 'Corvane', KELVOR: 'Kelvor' });

    const kinds = {
        free: (r) => r.FREE === true,
        new: (r) => r.PAYMENT_DATE === '2024-05-01',
        inDevelopment: (r) => r.STATUS === 'IN DEVELOPMENT',
        needsNewerWindows: (r) => r.MIN_WIN === '11',
        withRequirements: (r) => (r.LUMORA_REQUIREMENTS ?? []).length > 0,
        withParents: (r) => (r.LUMORA_PARENTS ?? []).length > 0,
        paymentDateFallsBack: (r) => r.PAYMENT_DATE === '0000-00-00',
        withoutPaymentDate: (r) => r.PAYMENT_DATE === undefined,
        displayNameWithUnderscore: (r) => r.DISPLAY_NAME.includes('_'),
        greyColour: (r) => r.PRIMARY_COLOR === '' || r.PRIMARY_COLOR === '#000000' || r.PRIMARY_COLOR === undefined,
        fullIconAddress: (r) => r.LOGO.startsWith(root),
        pngScreenshot: (r) => /\.png$/.test(r.LUMORA_SCREENSHOT ?? ''),
    };
    for (const [kind, holds] of Object.entries(kinds))
        assert.ok([...byId.values()].some(holds), `the catalogue has a product that is ${kind}`);

    // The migrations look for these ids; Kelvor is installed without a target folder.
    assert.equal(byId.get(230447).FAMILY, 'PELLAR');
    assert.equal(byId.get(251439).FAMILY, 'PELLAR');
    assert.equal(byId.get(227757).FAMILY, 'CORVANE');
    assert.equal(byId.get(35000).DISPLAY_NAME, 'Kelvor');

    // Requirements and parents name products of the catalogue.
    for (const r of byId.values())
        for (const id of [...(r.LUMORA_REQUIREMENTS ?? []), ...(r.LUMORA_PARENTS ?? [])]) assert.ok(byId.has(id));

    assert.ok(doc['auto-downloads'].every((a) => a.URL.startsWith(root) && a.NAME.startsWith('$')));
    assert.ok(doc['delete-list'].length > 0);
    assert.ok(doc['rename-list'].some((r) => r.includes(' > ')));
    assert.ok(doc['rename-list'].some((r) => !r.includes(' > ')));
});

test('file lists hold every case the client handles', () => {
    const fixtures = createFixtures('base');
    const lists = new Map([...fixtures.products.values()].map((p) => [p.id, fixtures.fileList(p, root)]));
    const files = [...lists.values()].flatMap((l) => l.files);

    assert.ok(files.some((f) => f.SIZE === 0), 'an empty file');
    assert.ok(files.some((f) => f.SIZE > 0 && f.SIZE < 64 * 1024), 'small files');
    assert.ok(files.some((f) => f.SIZE > 2 * 1024 * 1024 && f.SIZE < 64 * 1024 * 1024), 'files of a few MiB');
    assert.ok(files.some((f) => f.NAME.split('/').length >= 7), 'deeply nested folders');
    assert.ok(files.some((f) => f.MTIME === undefined), 'a file without a time');
    assert.ok(files.some((f) => /^\d{4}-\d{2}-\d{2}$/.test(f.MTIME ?? '')), 'a time that is a date alone');
    assert.ok(files.some((f) => f.CRC32C > 0x7fffffff), 'a checksum above 2^31 - 1');
    assert.ok(files.some((f) => /\.nksf$/i.test(f.NAME)) && files.some((f) => f.NAME.includes('$nks_system$')));
    assert.ok([...lists.values()].some((l) => Object.keys(l.urls).some((k) => k.startsWith('-'))),
        'a list whose address keys are signed decimals');
    assert.equal(lists.get(300108).total_length, 0, 'a product without files');

    const large = lists.get(300107);
    assert.ok(large.total_length >= GiB, 'one product of more than a GiB');
    assert.ok(large.files.some((f) => f.SIZE >= GiB), 'holding a file of more than a GiB');
    assert.ok(large.files.length > 100, 'and many files beside it');
});

test('installers are executable stand-ins from one template that log their switches', () => {
    const fixtures = createFixtures('base');
    const installers = [...fixtures.products.values()].flatMap((p) => p.files.filter((f) => /\.exe$/.test(f.name)));
    assert.deepEqual(installers.map((f) => f.name.split('/').pop()).sort(), [
        'Corvane_2.0.6_Setup.exe', 'Kelvor_1.4.2_Setup.exe', 'Pellar_5.3.8_Setup.exe',
        'Pellar_Editor_5.3.8_Setup.exe']);

    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-installer-test-'));
    try {
        const script = path.join(folder, 'Pellar_5.3.8_Setup.exe');
        fs.writeFileSync(script, Buffer.concat([...installers.find((f) => f.name.includes('Pellar_5')).content.pieces()]),
            { mode: 0o755 });
        const log = path.join(folder, 'log');
        execFileSync(script, ['/verysilent', '/sp-', '/DIR="C:\\VST Plugins"'], { env: { LUMORA_STANDIN_LOG: log } });
        assert.equal(fs.readFileSync(log, 'utf8'), 'Pellar 5.3.8 [/verysilent] [/sp-] [/DIR="C:\\VST Plugins"]\n');
        assert.throws(() => execFileSync(script, [], { env: { LUMORA_STANDIN_EXIT: '3' } }), (e) => e.status === 3);

        // A real run places the plug-in files, each carrying the version in its fixed file information.
        const prefix = path.join(folder, 'prefix');
        const vst2 = path.join(folder, 'VST Plugins');
        execFileSync(script, ['/verysilent', '/sp-', `/DIR="${vst2}"`], { env: { WINEPREFIX: prefix } });
        const common = path.join(prefix, 'drive_c/Program Files/Common Files');
        for (const file of [path.join(vst2, 'Pellar.dll'), path.join(common, 'VST3/Pellar.vst3'),
            path.join(common, 'Avid/Audio/Plug-Ins/Pellar.aaxplugin/Contents/x64/Pellar.aaxplugin')]) {
            const bytes = fs.readFileSync(file);
            const fixed = bytes.indexOf(Buffer.from([0xbd, 0x04, 0xef, 0xfe]));
            assert.ok(bytes.subarray(0, 2).toString() === 'MZ' && fixed > 0, file);
            assert.deepEqual([bytes.readUInt16LE(fixed + 10), bytes.readUInt16LE(fixed + 8),
                bytes.readUInt16LE(fixed + 14)], [5, 3, 8], file);
        }
        assert.throws(() => execFileSync(script, [], { env: { LUMORA_STANDIN_EXIT: '0', LUMORA_STANDIN_EXIT_Pellar: '4' } }),
            (e) => e.status === 4);
    } finally {
        fs.rmSync(folder, { recursive: true, force: true });
    }
});

test('the updated variant publishes new versions with changed files', () => {
    const base = records('base').byId;
    const updated = records('updated').byId;
    assert.equal(base.get(230447).VERSION, '5.3.8');
    assert.equal(updated.get(230447).VERSION, '5.4.0');
    assert.notEqual(base.get(300104).LAST_MODIFICATION, updated.get(300104).LAST_MODIFICATION);

    const a = createFixtures('base');
    const b = createFixtures('updated');
    const before = a.fileList(a.product(300104), root).files;
    const after = b.fileList(b.product(300104), root).files;
    const changed = after.filter((f) => !before.some((g) => g.NAME === f.NAME && g.CRC32C === f.CRC32C));
    assert.equal(changed.length, 2, 'one file changed and one added');
    assert.deepEqual(a.fileList(a.product(300101), root).files, b.fileList(b.product(300101), root).files);
});

test('the product list carries the catalogue stamp and no addresses', () => {
    const fixtures = createFixtures('base');
    const product = fixtures.product(300101);
    const list = fixtures.productList(product);
    assert.equal(list.last_modification, product.record.LAST_MODIFICATION);
    assert.equal(list.urls, undefined);
    assert.deepEqual(list.files, fixtures.fileList(product, root).files);
});

test('the catalogue documents for error paths are what they claim', () => {
    assert.deepEqual(JSON.parse(catalogueText('empty', { root, today: '2024-05-01' })), {});
    assert.throws(() => JSON.parse(catalogueText('malformed', { root, today: '2024-05-01' })));
    const doc = JSON.parse(catalogueText('missing-family-name', { root, today: '2024-05-01' }));
    assert.ok(doc.families.includes('GHOST') && doc.familyNames.GHOST === undefined);
});

test('the largest file streams with the checksum its list states', () => {
    const fixtures = createFixtures('base');
    const file = fixtures.product(300107).files.find((f) => f.content.size >= GiB);
    let crc = 0;
    let size = 0;
    for (const piece of file.content.pieces()) {
        crc = crc32c(piece, crc);
        size += piece.length;
    }
    assert.equal(size, file.content.size);
    assert.equal(crc, file.content.crc());
});

test('a scaled catalogue holds the demo products and numbered copies up to the count, every id once', () => {
    const base = records('base').doc;
    const flatten = (doc) => doc.families.flatMap((f) => doc.categories[f].flatMap((c) => doc.data[f][c]));
    const scaled = scaledCatalogue(5000, { root, today: '2024-05-01' });
    const all = flatten(scaled);
    assert.equal(all.length, 5000);
    assert.equal(new Set(all.map((r) => r.PRODUCT_ID)).size, 5000);
    for (const record of flatten(base)) assert.deepEqual(all.find((r) => r.PRODUCT_ID === record.PRODUCT_ID), record);
    assert.ok(all.every((r) => scaled.categories[r.FAMILY].includes(r.CATEGORY)));
    assert.deepEqual(scaledCatalogue(5000, { root, today: '2024-05-01' }), scaled, 'deterministic');
    assert.equal(flatten(scaledCatalogue(1, { root, today: '2024-05-01' })).length, flatten(base).length);

    const script = new URL('../make-catalogue.mjs', import.meta.url).pathname;
    const printed = execFileSync(process.execPath, [script, '--products', '300', '--root', root]);
    assert.equal(flatten(JSON.parse(printed)).length, 300);
});
