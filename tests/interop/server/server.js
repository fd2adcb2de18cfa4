#!/usr/bin/env node
// An OPC UA server built on node-opcua, an independent stack, for the plug-in's interoperability
// tests. It listens on 127.0.0.1 only, prints "listening <port>" on standard output once it
// accepts connections, and exits on SIGTERM, SIGINT or when its standard input closes (so it
// never outlives the test that started it).
//
//   node server.js --port P [--user NAME:PASSWORD]... [--no-anonymous] [--advertise URL]
//                  [--certificate FILE --private-key FILE] [--application-uri URI] [--pki DIR]
//
// Without --advertise, every endpoint and discovery URL names the machine's own host name, as
// node-opcua does by default; with it, the URL's host and path instead (a port other than P is
// advertised in addition to P). node-opcua takes a user's password on its unsecured endpoint only
// encrypted with the server's key, so a client needs a certificate of its own for --user logins.
// Without --pki the certificate stores go to a temporary folder, removed at exit.
//
// Variables, all in the server's own namespace (index 1):
//   ns=1;s=<Type>           a scalar of that built-in type, readable and writable
//   ns=1;s=<Type>Array      a one-dimensional array of three entries (ArrayDimensions [3]), ditto
//   ns=1;s=<Type>SetPoint   a writable scalar whose every written value the server copies into
//   ns=1;s=<Type>Echo       (read-only), so a test sees what the server made of a write
// <Type> is one of the names in `types` below.
//
// Once listening it takes commands, one a line on standard input, and answers each with one line
// on standard output, "ok", "ok <result>" or "error <why>", after it has done what was asked:
//   end-subscriptions       deletes every session's subscriptions while the sessions stay, as a
//                           server does whose subscription lifetime ran out: a client's Publish
//                           is answered BadNoSubscription from then on. Result: how many.
//   device-down <Variable>  ns=1;s=<Variable> reports BadCommunicationError without a value, as a
//                           gateway does whose device stopped answering
//   device-up <Variable>    the variable has its value from before device-down again, Good
"use strict";

const fs = require("fs");
const os = require("os");
const path = require("path");
const readline = require("readline");

// Everything on standard output except the one "listening" line goes to standard error: the
// test reads standard output only until that line, and a full pipe would stall the server.
for (const name of ["log", "info", "warn", "debug"]) console[name] = console.error;

function usage(message) {
    process.stderr.write(`server.js: ${message}\n`);
    process.exit(2);
}

function parseArguments(argv) {
    const options = { port: undefined, users: [], anonymous: true, advertise: undefined,
                      certificate: undefined, privateKey: undefined,
                      applicationUri: "urn:corvane:interop:server", pki: undefined };
    for (let i = 0; i < argv.length; ++i) {
        const flag = argv[i];
        const value = () => {
            if (i + 1 >= argv.length) usage(`${flag} needs a value`);
            return argv[++i];
        };
        switch (flag) {
        case "--port": options.port = Number(value()); break;
        case "--user": {
            const text = value();
            const colon = text.indexOf(":");
            if (colon <= 0) usage("--user wants NAME:PASSWORD");
            options.users.push({ userName: text.slice(0, colon), password: text.slice(colon + 1) });
            break;
        }
        case "--no-anonymous": options.anonymous = false; break;
        case "--advertise": options.advertise = new URL(value()); break;
        case "--certificate": options.certificate = value(); break;
        case "--private-key": options.privateKey = value(); break;
        case "--application-uri": options.applicationUri = value(); break;
        case "--pki": options.pki = value(); break;
        default: usage(`unknown argument ${flag}`);
        }
    }
    if (!Number.isInteger(options.port) || options.port <= 0 || options.port > 65535)
        usage("--port P is required (1 to 65535)");
    if (!options.certificate !== !options.privateKey)
        usage("--certificate and --private-key go together");
    if (options.advertise && options.advertise.protocol !== "opc.tcp:")
        usage("--advertise wants an opc.tcp:// URL");
    return options;
}

// A stale or partial install must not look like a server fault.
function checkInstall() {
    const wanted = require("./package.json").dependencies;
    for (const [name, version] of Object.entries(wanted)) {
        let installed;
        try {
            const file = path.join(__dirname, "node_modules", name, "package.json");
            installed = JSON.parse(fs.readFileSync(file, "utf8")).version;
        } catch {
            installed = "missing";
        }
        if (installed !== version) {
            process.stderr.write(`server.js: ${name} is ${installed}, package.json pins ` +
                                 `${version}; run scripts/setup.sh\n`);
            process.exit(3);
        }
    }
}

// This node-opcua loads ES modules with require(), which Node.js has from 20.19 on; without it
// the server would die on its first import with a message that names neither.
function checkNode() {
    if (process.features.require_module) return;
    process.stderr.write(`server.js: Node.js ${process.version} cannot run this node-opcua: it ` +
                         "needs Node.js 20.19 or newer\n");
    process.exit(3);
}

const options = parseArguments(process.argv.slice(2));
checkNode();
checkInstall();

const { OPCUAServer } = require("node-opcua-server");
const { OPCUACertificateManager } = require("node-opcua-certificate-manager");
const { DataType, Variant, VariantArrayType } = require("node-opcua-variant");
// The status codes of the node-opcua-server we run, from where it finds them.
const { StatusCodes } = require(require.resolve("node-opcua-status-code",
                                                { paths: [require.resolve("node-opcua-server")] }));

// node-opcua keeps 64-bit integers as [high, low] 32-bit halves, two's complement for Int64.
function int64(text) {
    const bits = BigInt.asUintN(64, BigInt(text));
    return [Number(bits >> 32n), Number(bits & 0xffffffffn)];
}

// The values each variable starts with. The tests expect exactly these; change both together.
const types = [
    { name: "SByte", dataType: DataType.SByte, scalar: -100, array: [-128, 0, 127] },
    { name: "Byte", dataType: DataType.Byte, scalar: 200, array: [0, 1, 255] },
    { name: "Int16", dataType: DataType.Int16, scalar: -30000, array: [-32768, 0, 32767] },
    { name: "UInt16", dataType: DataType.UInt16, scalar: 60000, array: [0, 1, 65535] },
    { name: "Int32", dataType: DataType.Int32, scalar: -2000000000,
      array: [-2147483648, 0, 2147483647] },
    { name: "UInt32", dataType: DataType.UInt32, scalar: 4000000000, array: [0, 1, 4294967295] },
    { name: "Int64", dataType: DataType.Int64, scalar: int64("-9000000000000000000"),
      array: [int64("-9223372036854775808"), int64("0"), int64("9223372036854775807")] },
    { name: "UInt64", dataType: DataType.UInt64, scalar: int64("18000000000000000000"),
      array: [int64("0"), int64("1"), int64("18446744073709551615")] },
    { name: "Float", dataType: DataType.Float, scalar: -3.25, array: [0.5, -1.5, 1e10] },
    { name: "Double", dataType: DataType.Double, scalar: 6.02214076e23,
      array: [-0.125, 2.5e-300, 1.7976931348623157e308] },
    { name: "Boolean", dataType: DataType.Boolean, scalar: true, array: [true, false, true] },
    { name: "String", dataType: DataType.String, scalar: "Grüße, 世界",
      array: ["", "a", "Ünïcödé"] },
    { name: "DateTime", dataType: DataType.DateTime, scalar: new Date("2024-02-29T12:34:56.789Z"),
      array: [new Date("1601-01-01T00:00:00.000Z"), new Date("1970-01-01T00:00:00.000Z"),
              new Date("2038-01-19T03:14:08.000Z")] },
    { name: "Guid", dataType: DataType.Guid, scalar: "72962B91-FA75-4AE6-8D28-B404DC7DAF63",
      array: ["00000000-0000-0000-0000-000000000000", "00112233-4455-6677-8899-AABBCCDDEEFF",
              "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"] },
];

// A [high, low] pair looks like an array to Variant unless the shape is given.
const scalar = (type) =>
    new Variant({ dataType: type.dataType, arrayType: VariantArrayType.Scalar, value: type.scalar });

// Every variable by the name in its node id.
const variables = new Map();

function populate(addressSpace) {
    const namespace = addressSpace.getOwnNamespace();
    const folder = namespace.addObject({ organizedBy: addressSpace.rootFolder.objects,
                                         browseName: "Interop" });
    const add = (name, type, value, extra) => {
        const variable = namespace.addVariable({
            componentOf: folder, nodeId: `s=${name}`, browseName: name, dataType: type.dataType,
            minimumSamplingInterval: 0, accessLevel: "CurrentRead | CurrentWrite",
            userAccessLevel: "CurrentRead | CurrentWrite", value, ...extra });
        variables.set(name, variable);
        return variable;
    };
    for (const type of types) {
        add(type.name, type, scalar(type));
        add(`${type.name}Array`, type,
            new Variant({ dataType: type.dataType, arrayType: VariantArrayType.Array,
                          value: type.array }),
            { valueRank: 1, arrayDimensions: [type.array.length] });
        const setPoint = add(`${type.name}SetPoint`, type, scalar(type));
        const echo = add(`${type.name}Echo`, type, scalar(type),
                         { accessLevel: "CurrentRead", userAccessLevel: "CurrentRead" });
        setPoint.on("value_changed", (dataValue) => echo.setValueFromSource(dataValue.value));
    }
    return namespace.index;
}

// The values of the variables whose device is down, kept for device-up.
const downValues = new Map();

function variableNamed(name) {
    const variable = variables.get(name);
    if (!variable) throw new Error(`no variable ns=1;s=${name}`);
    return variable;
}

const commands = {
    "end-subscriptions": (server) => {
        let ended = 0;
        for (const session of server.engine.getSessions()) {
            for (const subscription of [...session.publishEngine.subscriptions]) {
                if (session.deleteSubscription(subscription.id).isGood()) ++ended;
            }
        }
        return `${ended}`;
    },
    "device-down": (server, name) => {
        const variable = variableNamed(name);
        if (!downValues.has(name)) downValues.set(name, variable.readValue().value.clone());
        variable.setValueFromSource(new Variant({ dataType: DataType.Null }),
                                    StatusCodes.BadCommunicationError);
    },
    "device-up": (server, name) => {
        const variable = variableNamed(name);
        if (!downValues.has(name)) throw new Error(`ns=1;s=${name} is not down`);
        variable.setValueFromSource(downValues.get(name), StatusCodes.Good);
        downValues.delete(name);
    },
};

function answer(server, line) {
    const [name, ...args] = line.trim().split(/\s+/);
    const command = commands[name];
    if (!command) return `error unknown command ${JSON.stringify(line)}`;
    try {
        const result = command(server, ...args);
        return result === undefined ? "ok" : `ok ${result}`;
    } catch (error) {
        return `error ${error && error.message ? error.message : error}`;
    }
}

async function main() {
    // The certificate stores live in a folder of their own, never in the user's home.
    const pki = options.pki || fs.mkdtempSync(path.join(os.tmpdir(), "corvane-interop-pki-"));
    if (!options.pki) process.on("exit", () => fs.rmSync(pki, { recursive: true, force: true }));
    // A store makes a key of its own at start unless it finds one; handing it the server's key
    // saves a key generation per store (about 0.2 s each).
    if (options.privateKey) {
        for (const folder of ["server", "user"]) {
            const key = path.join(pki, folder, "own", "private", "private_key.pem");
            if (fs.existsSync(key)) continue;
            fs.mkdirSync(path.dirname(key), { recursive: true });
            fs.copyFileSync(options.privateKey, key);
        }
    }
    const manager = (folder) => new OPCUACertificateManager({
        rootFolder: path.join(pki, folder), automaticallyAcceptUnknownCertificate: true,
        disableFileWatchers: true });

    const advertised = options.advertise;
    const server = new OPCUAServer({
        port: options.port,
        host: "127.0.0.1",
        // Left out, node-opcua advertises the machine's own host name: a case the tests want.
        ...(advertised ? { hostname: advertised.hostname,
                           resourcePath: advertised.pathname === "/" ? "" : advertised.pathname }
                       : {}),
        ...(advertised && advertised.port && Number(advertised.port) !== options.port
                ? { advertisedEndpoints: [advertised.href] } : {}),
        allowAnonymous: options.anonymous,
        userManager: {
            isValidUser: (userName, password) =>
                options.users.some((u) => u.userName === userName && u.password === password),
        },
        serverInfo: { applicationUri: options.applicationUri },
        ...(options.certificate ? { certificateFile: options.certificate,
                                    privateKeyFile: options.privateKey } : {}),
        serverCertificateManager: manager("server"),
        userCertificateManager: manager("user"),
        isAuditing: false,
    });
    await server.initialize();
    const namespaceIndex = populate(server.engine.addressSpace);
    if (namespaceIndex !== 1) throw new Error(`own namespace has index ${namespaceIndex}, not 1`);
    await server.start();

    let stopping = false;
    const stop = async (why) => {
        if (stopping) return;
        stopping = true;
        process.stderr.write(`server.js: stopping (${why})\n`);
        try {
            await server.shutdown(0);
        } finally {
            process.exit(0);
        }
    };
    process.on("SIGTERM", () => stop("SIGTERM"));
    process.on("SIGINT", () => stop("SIGINT"));
    process.stdin.on("error", () => stop("standard input failed"));
    const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
    input.on("line", (line) => process.stdout.write(`${answer(server, line)}\n`));
    input.on("close", () => stop("standard input closed"));

    process.stderr.write(`server.js: endpoints ${server.getDiscoveryUrls().join(" ")}\n`);
    process.stdout.write(`listening ${options.port}\n`);
}

main().catch((error) => {
    process.stderr.write(`server.js: ${error && error.stack ? error.stack : error}\n`);
    process.exit(1);
});
