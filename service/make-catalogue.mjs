// SPDX-License-Identifier: GPL-3.0-or-later
// Prints a catalogue document of the demo account grown to a given number of products (fixtures.mjs,
// scaledCatalogue), for benchmarks that load a large account without a running service:
//   node make-catalogue.mjs --products <count> [--root <address>] [--today YYYY-MM-DD]
import { scaledCatalogue } from './fixtures.mjs';

const options = { products: null, root: 'https://127.0.0.1:8443', today: '2024-05-01' };
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i += 2) {
    const key = args[i].replace(/^--/, '');
    if (!(key in options) || args[i + 1] === undefined) {
        process.stderr.write('usage: node make-catalogue.mjs --products <count> [--root <address>] [--today YYYY-MM-DD]\n');
        process.exit(64);
    }
    options[key] = args[i + 1];
}
const count = Number.parseInt(options.products, 10);
if (!Number.isSafeInteger(count) || count < 0) {
    process.stderr.write('make-catalogue: --products needs a count\n');
    process.exit(64);
}
process.stdout.write(JSON.stringify(scaledCatalogue(count, { root: options.root, today: options.today })));
