// What a frame of the turning viewer can cost at best: probe pages (see
// frontend/engine-test/benchProbes.ts) each against the clear loop of run.mjs in the same turn,
// then the viewer itself. Not a test: it prints a table of medians with the machine's load.
//
//   node bench/viewer/profile.mjs [--turns 5] [--seconds 5] [--probes "small big&filter=bilinear ..."] [--no-chromium] [--no-webkit]
import { buildTestPage, startServer } from '../../frontend/engine-test/harness.mjs'
import { runBrowsers, summary, summaryLine } from './browsers.mjs'
import { option } from './options.mjs'

const turns = Math.max(1, Number(option('turns', 5)))
const seconds = Number(option('seconds', 5))
const [width, height] = [1280, 720]
const probes = option('probes', 'clear fill small big big&filter=bilinear tiles clear&attrs=alpha,depth,antialias').split(/\s+/)
const PICTURE = '/img/grid.png?w=8192&h=4096'

const page = buildTestPage()
const server = await startServer(page.outDir)
try {
  const base = `${server.origin}/index.html?seconds=${seconds}`
  const urls = { reference: `${base}&bench=clear` }
  for (const probe of probes) urls[probe] = `${base}&bench=probe&probe=${probe}`
  urls.viewer = `${base}&bench=viewer&picture=${encodeURIComponent(PICTURE)}`
  const { rows, load } = await runBrowsers(urls, { turns, width, height })
  console.log(`\n${width} x ${height}, ${seconds} s per run, ${turns} turns; ${load}`)
  for (const [browser, turnResults] of rows) {
    console.log(`\n${browser}: probe, fps, cpu ms a frame, page ms a frame, fps / reference clear loop (per turn)`)
    for (const name of Object.keys(urls)) {
      console.log(summaryLine(name, summary(turnResults, name, 'reference'), 44))
    }
  }
} finally {
  await server.close()
  page.dispose()
}
