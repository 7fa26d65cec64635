// The turning viewer with another checkout's engine (an older commit's worktree) against this
// one, in the same turns: each turn runs the clear loop, the other engine and this one, so all
// three see the same machine load. Not a test: it prints a table of medians with the load,
// each with the processor time a frame took (less swayed by the load than the frame rate).
//
//   node bench/viewer/compare.mjs --base /path/to/other/worktree [--turns 5] [--seconds 8] [--hotspots] [--no-chromium] [--no-webkit]
import * as harness from '../../frontend/engine-test/harness.mjs'
import { runBrowsers, summary, summaryLine } from './browsers.mjs'
import { args, option } from './options.mjs'

const baseDir = option('base', '')
if (!baseDir) throw new Error('--base names the other worktree')
const turns = Math.max(1, Number(option('turns', 5)))
const seconds = Number(option('seconds', 8))
const [width, height] = [1280, 720]
const hotspots = args.includes('--hotspots') ? '&hotspots=1' : ''
const PICTURE = encodeURIComponent('/img/grid.png?w=8192&h=4096')

// the same page, built once with each checkout's engine
const pages = [harness.buildTestPage(), harness.buildTestPage({ engineOf: baseDir })]
const servers = [await harness.startServer(pages[0].outDir), await harness.startServer(pages[1].outDir)]
try {
  const viewer = (origin) => `${origin}/index.html?bench=viewer&seconds=${seconds}&picture=${PICTURE}${hotspots}`
  const urls = {
    clear: `${servers[0].origin}/index.html?bench=clear&seconds=${seconds}`,
    base: viewer(servers[1].origin),
    new: viewer(servers[0].origin),
  }
  const { rows, load } = await runBrowsers(urls, { turns, width, height })
  console.log(`\n${width} x ${height}${hotspots && ', hotspots'}, ${seconds} s per run, ${turns} turns; ${load}`)
  for (const [browser, turnResults] of rows) {
    console.log(`\n${browser}: fps, cpu ms a frame, page ms a frame, fps / clear loop (per turn)`)
    for (const name of Object.keys(urls)) {
      console.log(summaryLine(name, summary(turnResults, name), 8))
    }
    const paired = summary(turnResults, 'new', 'base')
    console.log(`  new / base ${paired.ratio?.toFixed(2) ?? '-'}   ${paired.spread}`)
  }
} finally {
  for (const s of servers) await s.close()
  for (const p of pages) p.dispose()
}
