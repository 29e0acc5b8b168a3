// SPDX-License-Identifier: GPL-3.0-or-later
// Writes checksums.json: the CRC-32C of every generated body of the fixtures (both variants and the automatic
// downloads), so a new service instance lists the large products at once instead of working out 1.5 GB of
// checksums first. Run it after changing a fixture's seed, size or chunk size; the service's tests fail until then.
//   node make-checksums.mjs
import { writeFileSync } from 'node:fs';
import { checksumKey } from './content.mjs';
import { fixtureBodies } from './fixtures.mjs';

const table = {};
for (const content of fixtureBodies()) table[checksumKey(content)] = content.computeCrc();
const sorted = Object.fromEntries(Object.entries(table).sort(([a], [b]) => a.localeCompare(b)));
writeFileSync(new URL('./checksums.json', import.meta.url), `${JSON.stringify(sorted, null, 1)}\n`);
process.stdout.write(`${Object.keys(sorted).length} checksums\n`);
