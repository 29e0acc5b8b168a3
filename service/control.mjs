// SPDX-License-Identifier: GPL-3.0-or-later
// What tests steer and read: scripted faults per address path, the request log, and the per-connection counts of
// concurrent requests (which show whether HTTP/2 streams shared one connection).

/** A fault, written as text: "status=503x2", "reset=1000", "short=10", "corrupt", "corrupt=5", "trickle=50", "delay=2000",
    "endless" (a body of no announced length that goes on until the client stops reading),
    several joined by commas ("delay=300,status=500"); "xN" after any value (or alone, or "count=N") limits the
    fault to the next N matching requests. An object with the same keys (and "body", "contentType", "headers":
    extra response headers) works too. */
export function parseFault(description) {
    if (description !== null && typeof description === 'object') return normaliseFault({ ...description });
    const fault = {};
    for (const token of String(description).split(/[,\s]+/).filter(Boolean)) {
        const alone = /^x(\d+)$/.exec(token);
        if (alone) {
            fault.count = Number(alone[1]);
            continue;
        }
        const m = /^([a-z]+)(?:=(\d+))?(?:x(\d+))?$/.exec(token);
        if (!m) throw new Error(`unknown fault token "${token}"`);
        const [, name, value, count] = m;
        fault[name] = value === undefined ? true : Number(value);
        if (count !== undefined) fault.count = Number(count);
    }
    return normaliseFault(fault);
}

const FAULT_KEYS = ['status', 'count', 'times', 'delay', 'reset', 'short', 'corrupt', 'trickle', 'endless', 'body',
    'contentType', 'headers'];

function normaliseFault(fault) {
    for (const key of Object.keys(fault)) if (!FAULT_KEYS.includes(key)) throw new Error(`unknown fault "${key}"`);
    if (fault.times !== undefined) {
        fault.count = fault.times;
        delete fault.times;
    }
    if (fault.status !== undefined && (!Number.isInteger(fault.status) || fault.status < 200 || fault.status > 599))
        throw new Error('a status lies between 200 and 599');
    if (fault.trickle === true) fault.trickle = 50;
    if (fault.reset === true) fault.reset = 0;
    if (fault.count === undefined) fault.count = Infinity;
    if (Object.keys(fault).filter((k) => k !== 'count').length === 0) throw new Error('a fault needs an effect');
    return fault;
}

function globToRegExp(pattern) {
    const escaped = pattern.replace(/[.+?^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*');
    return new RegExp(`^${escaped}$`);
}

export class Faults {
    constructor() {
        this.list = [];
        this.nextId = 1;
    }

    add(pattern, description) {
        const effects = parseFault(description);
        const entry = { id: this.nextId++, path: pattern, description, effects, matcher: globToRegExp(pattern),
            hits: 0 };
        this.list.push(entry);
        return this.describe(entry);
    }

    /** The fault for this request, if any: the first one added that matches and has uses left. */
    take(path) {
        for (const entry of this.list) {
            if (!entry.matcher.test(path) || entry.hits >= entry.effects.count) continue;
            entry.hits++;
            return entry;
        }
        return null;
    }

    clear() {
        this.list = [];
    }

    describe(entry) {
        const remaining = entry.effects.count === Infinity ? null : entry.effects.count - entry.hits;
        return { id: entry.id, path: entry.path, fault: entry.description, hits: entry.hits, remaining };
    }

    all() {
        return this.list.map((e) => this.describe(e));
    }
}

const LOG_LIMIT = 20000;
const BODY_LIMIT = 64 * 1024;

/** Requests as they arrived, with what was answered, and the connections they came on. */
export class RequestLog {
    constructor() {
        this.clear();
    }

    clear() {
        this.generation = (this.generation ?? 0) + 1; // requests still open from before count no more
        this.entries = [];
        this.seq = 0;
        this.connectionStats = new Map();
        this.current = 0;
        this.maxConcurrent = 0;
    }

    connection(id, httpVersion) {
        let c = this.connectionStats.get(id);
        if (!c) {
            c = { id, httpVersion, requests: 0, current: 0, maxConcurrentStreams: 0 };
            this.connectionStats.set(id, c);
        }
        return c;
    }

    /** Records a request as it starts; `finish` on the returned entry closes it. */
    begin({ method, path, target, query, headers, httpVersion, connectionId }) {
        const c = this.connection(connectionId, httpVersion);
        c.requests++;
        c.current++;
        c.maxConcurrentStreams = Math.max(c.maxConcurrentStreams, c.current);
        this.current++;
        this.maxConcurrent = Math.max(this.maxConcurrent, this.current);
        const entry = {
            seq: ++this.seq, time: Date.now(), method, path, target, query, headers, body: '', bodyLength: 0, httpVersion,
            connection: connectionId, streamsOnConnection: c.current, status: null, bytesSent: 0, fault: null,
            completed: false,
        };
        this.entries.push(entry);
        if (this.entries.length > LOG_LIMIT) this.entries.shift();
        let open = true;
        const generation = this.generation;
        entry.close = () => {
            if (!open || generation !== this.generation) return;
            open = false;
            c.current--;
            this.current--;
        };
        return entry;
    }

    setBody(entry, buffer) {
        entry.bodyLength = buffer.length;
        // Binary bodies (zips, files) are logged as Base64: a NUL in a JSON string stops some readers' parsers.
        const head = buffer.subarray(0, BODY_LIMIT);
        const text = head.toString('utf8');
        if (text.includes('\u0000') || text.includes('\ufffd')) entry.bodyBase64 = head.toString('base64');
        else entry.body = text;
    }

    snapshot(pattern) {
        const matcher = pattern ? globToRegExp(pattern) : null;
        const requests = this.entries.filter((e) => !matcher || matcher.test(e.path))
            .map(({ close, ...rest }) => rest);
        const connections = [...this.connectionStats.values()].map(({ current, ...rest }) => rest);
        return { requests, connections, maxConcurrentStreams: this.maxConcurrent };
    }
}
