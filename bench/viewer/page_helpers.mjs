// Helpers a benchmark's script uses in the program's page: waiting, polling and finding controls.
export const PAGE_HELPERS = `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test, ms, what) => { const end = performance.now() + ms; while (!test()) { if (performance.now() > end) throw new Error('timed out: ' + what); await sleep(50) } };
  const status = () => document.querySelector('[data-stage-status]')?.dataset.stageStatus;
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(text));
`
