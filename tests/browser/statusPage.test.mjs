// The lock server's status page in Debian's chromium: a real server on loopback with its page on a
// port it picks, a real console session seated on it, the link from "yelk-lockserver web-url", the
// session in the table, its Release button, and the console told on its next call that its seat
// is gone. The screenshot is left in the build folder (YELK_ARTEFACTS).
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { hostname, tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";

const server = process.env.YELK_LOCKSERVER;
const seatedClient = process.env.YELK_SEATED_CLIENT;
const artefacts = process.env.YELK_ARTEFACTS ?? tmpdir();
const chromium = process.env.YELK_CHROMIUM ?? "/usr/bin/chromium";
// The longest any one step may take before the test gives up.
const patience = 30_000;

async function loadPuppeteer() {
    try {
        return (await import("puppeteer-core")).default;
    } catch (error) {
        throw new Error(`puppeteer-core is missing: run "npm ci" in tests/browser (${error.message})`);
    }
}

// A program whose output is watched for lines; killed when the test ends, and by "timeout" at the
// latest should this test die first.
function start(program, args, stream) {
    const child = spawn("timeout", ["--kill-after=5", "240", program, ...args], {
        stdio: ["pipe", stream === "stdout" ? "pipe" : "ignore", stream === "stderr" ? "pipe" : "ignore"],
    });
    let text = "";
    child[stream].setEncoding("utf8");
    child[stream].on("data", (chunk) => {
        text += chunk;
    });
    return {
        child,
        text: () => text,
        // The first group of pattern once the output matches it.
        async waitFor(pattern) {
            const giveUp = Date.now() + patience;
            for (;;) {
                const match = text.match(pattern);
                if (match) return match[1] ?? match[0];
                if (child.exitCode !== null || Date.now() > giveUp)
                    throw new Error(`${path.basename(program)} never said ${pattern}:\n${text}`);
                await new Promise((resolve) => setTimeout(resolve, 50));
            }
        },
        stop() {
            child.kill("SIGTERM");
        },
    };
}

// What a test set up, taken down when it ends, the last set up first: node:test runs t.after hooks in
// the order they were added, which would remove the test's folder while the browser still writes its
// profile there. Every step runs even when one before it fails.
const teardowns = new WeakMap();
function atEnd(t, step) {
    let steps = teardowns.get(t);
    if (!steps) {
        steps = [];
        teardowns.set(t, steps);
        t.after(async () => {
            let failure;
            while (steps.length) {
                try {
                    await steps.pop()();
                } catch (error) {
                    failure ??= error;
                }
            }
            if (failure) throw failure;
        });
    }
    steps.push(step);
}

// A lock server (its log watched) on a fresh store in a folder of its own, with its admin socket and
// its status page, both stopped and removed when the test ends.
async function servedFolder(t) {
    assert.ok(server && seatedClient, "YELK_LOCKSERVER and YELK_SEATED_CLIENT name the programs (CTest sets them)");
    assert.ok(existsSync(chromium), `${chromium} is missing: install Debian's chromium (scripts/install-deps.sh test)`);
    const folder = mkdtempSync(path.join(tmpdir(), "yelk-browser-"));
    atEnd(t, () => rmSync(folder, { recursive: true, force: true, maxRetries: 5 }));
    const adminSocket = path.join(folder, "lockserver.sock");
    const lockServer = start(
        server,
        ["--port", "0", "--store", path.join(folder, "locks.db"), "--admin-socket", adminSocket, "--web-port", "0"],
        "stderr",
    );
    atEnd(t, () => lockServer.stop());
    const webPort = await lockServer.waitFor(/status page on http:\/\/127\.0\.0\.1:(\d+)\//);
    const port = await lockServer.waitFor(/listening on 127\.0\.0\.1:(\d+)\n/);
    return { folder, adminSocket, port, origin: `http://127.0.0.1:${webPort}`, lockServer };
}

// A page of headless chromium, closed when the test ends; problems collects what its console and
// scripts report as errors.
async function openPage(t, folder, height) {
    const puppeteer = await loadPuppeteer();
    const browser = await puppeteer.launch({
        executablePath: chromium,
        headless: true,
        userDataDir: path.join(folder, "chromium"),
        // Chromium's sandbox cannot start as root (CI runs as root).
        args: process.getuid() === 0 ? ["--no-sandbox"] : [],
    });
    atEnd(t, () => browser.close());
    const page = await browser.newPage();
    page.setDefaultTimeout(patience);
    await page.setViewport({ width: 1180, height });
    const problems = [];
    page.on("console", (message) => {
        if (message.type() === "error") problems.push(message.text());
    });
    page.on("pageerror", (error) => problems.push(error.message));
    return { page, problems };
}

test("the operator releases a console's seat from the status page", async (t) => {
    const { folder, adminSocket, port, origin, lockServer } = await servedFolder(t);

    const seated = start(seatedClient, [port], "stdout");
    atEnd(t, () => seated.stop());
    await seated.waitFor(/^seated$/m);

    const { stdout: link } = await promisify(execFile)(server, ["web-url", "--admin-socket", adminSocket]);
    assert.match(link, new RegExp(`^${origin}/login\\?token=[A-Za-z0-9_-]{43}\n$`));

    const { page, problems } = await openPage(t, folder, 640);
    page.on("request", (request) => {
        const url = request.url();
        if (!url.startsWith(`${origin}/`)) problems.push(`a request outside the page: ${url}`);
    });

    await page.goto(link.trim());
    assert.equal(page.url(), `${origin}/`, "the login ends on the page, without its token");
    const sessionRow = "#sessions tbody tr:not(.empty)";
    await page.waitForSelector(sessionRow);
    const cells = await page.$$eval(`${sessionRow} > *`, (row) => row.map((cell) => cell.textContent));
    const [session, lock, role, address, host] = cells;
    assert.equal(lock, "1", cells.join(" | "));
    assert.equal(role, "readwrite", cells.join(" | "));
    assert.equal(address, "127.0.0.1", cells.join(" | "));
    assert.equal(host, hostname(), cells.join(" | "));
    assert.match(await page.$eval("#locks tbody tr", (row) => row.textContent), /1 of \d+/);
    // The page's own script runs under its Content-Security-Policy and refreshes the tables.
    await page.waitForFunction(() => document.getElementById("shown-at").textContent.includes("refreshed every"));
    await page.waitForSelector(sessionRow);
    await page.screenshot({ path: path.join(artefacts, "web-status.png"), fullPage: true });

    await Promise.all([page.waitForNavigation(), page.click(`${sessionRow} button`)]);
    assert.equal(page.url(), `${origin}/`, await page.content());
    assert.match(
        await page.$eval("#notice", (notice) => notice.textContent),
        new RegExp(`Ended session ${session} from 127\\.0\\.0\\.1; its seat on lock 1 is free\\.`),
    );
    // The seat is free at once; the session is listed until its console has heard why.
    assert.match(await page.$eval("#locks tbody tr", (row) => row.textContent), /0 of \d+/);
    const rows = await page.$$eval(`${sessionRow}`, (all) => all.map((row) => [...row.cells].map((cell) => cell.textContent)));
    for (const row of rows) assert.ok(row[0] !== session || row[1] === "-", `still seated: ${row.join(" | ")}`);
    await page.screenshot({ path: path.join(artefacts, "web-status-released.png"), fullPage: true });

    seated.child.stdin.write("read\n");
    assert.equal(await seated.waitFor(/^(read|noSeat|failed: .*)$/m), "noSeat");
    assert.match(lockServer.text(), /web: the operator releases session \d+ of 127\.0\.0\.1/);
    assert.deepEqual(problems, []);
});

test("the status page charts the seats of a lock that ran out of them", async (t) => {
    const { folder, adminSocket, port, origin } = await servedFolder(t);

    // The default lock's five seats all taken, and a sixth console refused.
    const seats = 5;
    for (let i = 0; i < seats; ++i) {
        const seated = start(seatedClient, [port], "stdout");
        atEnd(t, () => seated.stop());
        await seated.waitFor(/^seated$/m);
    }
    await assert.rejects(promisify(execFile)(seatedClient, [port]), (error) => /seats/.test(error.stderr));

    const { stdout: link } = await promisify(execFile)(server, ["web-url", "--admin-socket", adminSocket]);
    const { page, problems } = await openPage(t, folder, 900);
    await page.goto(link.trim());

    // The history is written once a second: reload until the refusal is in the summary.
    const summaryRow = async () =>
        page.$$eval("#usage-summary tbody tr > *", (cells) => cells.map((cell) => cell.textContent));
    const giveUp = Date.now() + patience;
    let row = await summaryRow();
    while (row[4] !== "1" && Date.now() < giveUp) {
        await new Promise((resolve) => setTimeout(resolve, 250));
        await page.reload();
        row = await summaryRow();
    }
    const [lock, seatCount, peak, fullMinutes, refused] = row;
    assert.deepEqual([lock, seatCount, peak, refused], ["1", `${seats}`, `${seats}`, "1"], row.join(" | "));
    assert.ok(Number(fullMinutes) >= 1, row.join(" | "));

    const chart = "#usage-lock-1 svg.usage-chart";
    assert.ok(await page.$(`${chart} line.seat-line`), "the seat count as a line");
    assert.ok(await page.$(`${chart} path.in-use`), "the seats in use");
    assert.ok(await page.$(`${chart} circle.refusal`), "the refusal marked");
    assert.match(await page.$eval(`${chart} title`, (title) => title.textContent), /^Lock 1: seats in use over the last 24 hours/);
    // The same figures as a table: the bucket when every seat went in use.
    const table = await page.$$eval("#usage-lock-1 table.usage-table tbody tr", (rows) =>
        rows.map((tr) => [...tr.cells].map((cell) => cell.textContent)),
    );
    assert.equal(table.length, 288, "24 hours in 5 minutes");
    assert.ok(
        table.some(([, most, refusals]) => most === `${seats}` && refusals === "1"),
        JSON.stringify(table.filter(([, most]) => most !== "0")),
    );
    const figure = await page.$("#usage-lock-1");
    await figure.screenshot({ path: path.join(artefacts, "usage-chart.png") });

    await Promise.all([page.waitForNavigation(), page.click("#usage a[href='/?range=7d']")]);
    assert.equal(page.url(), `${origin}/?range=7d`);
    assert.match(await page.$eval("#usage-heading", (heading) => heading.textContent), /the last 7 days/);
    assert.ok(await page.$(`${chart} line.seat-line`));
    assert.equal((await page.$$("#usage-lock-1 table.usage-table tbody tr")).length, 168, "7 days in hours");
    assert.deepEqual(problems, []);
});
