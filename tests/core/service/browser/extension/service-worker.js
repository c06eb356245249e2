// Reads each account's code from the service as an extension (or a userscript manager) would, and reports
// what came back. The test writes config.json beside this file: the service's and the collector's addresses
// and the account names to ask for.
async function readCode(service, name) {
    try {
        const response = await fetch(`${service}/code/${encodeURIComponent(name)}`, { cache: 'no-store' });
        return { service, name, status: response.status, text: await response.text() };
    } catch (error) {
        return { service, name, status: 0, text: String(error) };
    }
}

async function run() {
    const config = await (await fetch(chrome.runtime.getURL('config.json'))).json();
    const results = [];
    for (const service of config.services)
        for (const name of config.names)
            results.push(await readCode(service, name));
    await fetch(`${config.collector}/report/extension`, { method: 'POST', body: JSON.stringify(results) });
}

run();
