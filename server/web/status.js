"use strict";
// Refreshes the tables from /status.json. Every text goes in through textContent, never as markup:
// hosts and process names come from the clients.
(() => {
    const refreshMilliseconds = 5000;
    const notice = document.getElementById("notice");
    const shownAt = document.getElementById("shown-at");
    const template = document.getElementById("release-form");
    // "17:20:44", as the server shows times.
    const clockTime = () => new Date().toTimeString().slice(0, 8);

    // A release form for one row, cloned from the page's own.
    function releaseForm(field, key) {
        const form = template.content.firstElementChild.cloneNode(true);
        const target = form.querySelector("input[data-key]");
        target.name = field;
        target.value = String(key);
        form.querySelector("button").setAttribute("aria-label", `Release ${field} ${key}`);
        return form;
    }

    function fillTable(table, rows) {
        const columns = table.tHead.rows[0].cells.length;
        const body = document.createElement("tbody");
        if (rows.length === 0) {
            const row = body.insertRow();
            row.className = "empty";
            const cell = row.insertCell();
            cell.colSpan = columns;
            cell.textContent = table.dataset.empty;
        }
        for (const shown of rows) {
            const row = body.insertRow();
            shown.cells.forEach((text, column) => {
                const cell = document.createElement(column === 0 ? "th" : "td");
                if (column === 0) cell.scope = "row";
                cell.textContent = text;
                row.append(cell);
            });
            row.insertCell().append(releaseForm(table.dataset.field, shown.key));
        }
        table.tBodies[0].replaceWith(body);
    }

    function fillList(list, items) {
        list.replaceChildren(
            ...items.map((text) => {
                const item = document.createElement("li");
                item.textContent = text;
                return item;
            }),
        );
        list.closest("section").hidden = items.length === 0;
    }

    // An operator typing a block time keeps what was typed.
    function operatorIsTyping() {
        return document.activeElement?.closest("form") != null;
    }

    async function refresh() {
        if (operatorIsTyping()) return true;
        let answer;
        try {
            answer = await fetch("/status.json", { cache: "no-store", credentials: "same-origin" });
        } catch {
            shownAt.textContent = `The lock server does not answer (tried at ${clockTime()}).`;
            return true;
        }
        if (answer.status === 403) {
            notice.textContent = "This page's session has ended: open a new link from yelk-lockserver web-url.";
            return false;
        }
        if (!answer.ok) {
            shownAt.textContent = `The lock server answered ${answer.status} (at ${clockTime()}).`;
            return true;
        }
        const status = await answer.json();
        document.getElementById("server").textContent = status.server;
        fillTable(document.getElementById("locks"), status.locks);
        fillTable(document.getElementById("sessions"), status.sessions);
        fillList(document.getElementById("blocked"), status.blocked);
        fillList(document.getElementById("key-notes"), status.keyNotes);
        shownAt.textContent = `Shown at ${clockTime()}; refreshed every ${refreshMilliseconds / 1000} s.`;
        return true;
    }

    async function keepRefreshing() {
        if (await refresh()) setTimeout(keepRefreshing, refreshMilliseconds);
    }
    setTimeout(keepRefreshing, refreshMilliseconds);
})();
