// SPDX-License-Identifier: GPL-3.0-or-later
// Starts the reference service: node server.mjs --port <port> --state <folder> [--watch-stdin] [--no-orphan-exit]
// Prints one line "READY <root address> <CA file>" on standard output once it accepts connections; everything
// else it has to say goes to service.log in the state folder. Stops on SIGTERM or SIGINT, when the process that
// started it goes away, and, with --watch-stdin, when its standard input ends. (Watching standard input is a
// choice of the starter: a service that inherited an input already at its end would stop at once.)
import fs from 'node:fs';
import path from 'node:path';
import { ensureCertificates } from './certs.mjs';
import { ReferenceService } from './service.mjs';

function usage(message) {
    process.stderr.write(`${message}\nusage: service --port <port, 0 for a free one> --state <folder> ` +
        '[--watch-stdin] [--no-orphan-exit]\n');
    process.exit(2);
}

const options = { port: null, state: null, orphanExit: true, watchStdin: false };
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
    const arg = args[i];
    if (arg === '--port') options.port = Number(args[++i]);
    else if (arg === '--state') options.state = args[++i];
    else if (arg === '--no-orphan-exit') options.orphanExit = false;
    else if (arg === '--watch-stdin') options.watchStdin = true;
    else usage(`unknown argument ${arg}`);
}
if (!Number.isInteger(options.port) || options.port < 0 || options.port > 65535) usage('--port needs a port number');
if (!options.state) usage('--state needs a folder');

const stateFolder = path.resolve(options.state);
fs.mkdirSync(stateFolder, { recursive: true, mode: 0o700 });
const logFile = fs.openSync(path.join(stateFolder, 'service.log'), 'a');
const log = (text) => fs.writeSync(logFile, `${new Date().toISOString()} ${text}\n`);

const { caFile, key, cert } = ensureCertificates(stateFolder);
const service = new ReferenceService({ stateFolder, key, cert, caFile, log });

let stopping = false;
async function stop(reason) {
    if (stopping) return;
    stopping = true;
    log(`stopping: ${reason}`);
    setTimeout(() => process.exit(0), 3000).unref();
    await service.close();
    process.exit(0);
}

process.on('SIGTERM', () => stop('SIGTERM'));
process.on('SIGINT', () => stop('SIGINT'));
process.on('uncaughtException', (error) => {
    log(`uncaught: ${error.stack ?? error}`);
});

if (options.orphanExit) {
    // A test that crashed must not leave its service behind: when the parent goes, so do we.
    const parent = process.ppid;
    setInterval(() => {
        if (process.ppid !== parent) stop('parent gone');
    }, 500).unref();
}
if (options.watchStdin) {
    process.stdin.on('end', () => stop('standard input ended'));
    process.stdin.on('error', () => stop('standard input failed'));
    process.stdin.resume();
}

let root;
try {
    root = await service.listen(options.port);
} catch (error) {
    process.stderr.write(`cannot listen on 127.0.0.1:${options.port}: ${error.code ?? error.message}\n`);
    process.exit(1);
}
log(`listening on ${root}`);
process.stdout.write(`READY ${root} ${caFile}\n`);
