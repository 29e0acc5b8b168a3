// SPDX-License-Identifier: GPL-3.0-or-later
// The service's test CA and its server certificate for 127.0.0.1 and localhost, made with the openssl tool on the
// first start and kept in the state folder for later starts.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

function openssl(args, cwd) {
    execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

/** Returns { caFile, key, cert } for the state folder, making the files when one is missing. */
export function ensureCertificates(stateFolder) {
    const caFile = path.join(stateFolder, 'ca.pem');
    const keyFile = path.join(stateFolder, 'server.key');
    const certFile = path.join(stateFolder, 'server.pem');
    if (![caFile, keyFile, certFile].every((f) => fs.existsSync(f))) {
        // Made in a private folder and moved into place, so an interrupted start leaves no half set behind.
        const work = fs.mkdtempSync(path.join(stateFolder, '.certs-'));
        try {
            const curve = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
            openssl(['req', '-x509', ...curve, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '3650',
                '-subj', '/O=Talvo Test/CN=Lumora Reference Service CA',
                '-addext', 'basicConstraints=critical,CA:TRUE',
                '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], work);
            openssl(['req', '-new', ...curve, '-keyout', 'server.key', '-out', 'server.csr',
                '-subj', '/O=Talvo Test/CN=127.0.0.1'], work);
            fs.writeFileSync(path.join(work, 'server.ext'), [
                'basicConstraints=critical,CA:FALSE',
                'keyUsage=critical,digitalSignature,keyEncipherment',
                'extendedKeyUsage=serverAuth',
                'subjectAltName=IP:127.0.0.1,DNS:localhost',
                '',
            ].join('\n'));
            openssl(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
                '-out', 'server.pem', '-days', '825', '-extfile', 'server.ext'], work);
            for (const name of ['ca.key', 'server.key', 'server.pem', 'ca.pem'])
                fs.renameSync(path.join(work, name), path.join(stateFolder, name));
        } finally {
            fs.rmSync(work, { recursive: true, force: true });
        }
    }
    return { caFile, key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) };
}
