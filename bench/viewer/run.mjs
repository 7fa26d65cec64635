// Frames per second of a full-window view of an 8192 x 4096 picture while turning, against an
// empty WebGL clear loop in the same run: headless Chromium (SwiftShader), and WebKitGTK under
// Xvfb when python3-gi, WebKit2 4.1 and Xvfb are there. Not a test: it prints a table.
// Each turn runs the clear loop and then the viewer, so both see the same machine load; the
// table gives the medians over the turns and the load averages before and after. --hotspots
// keeps outlined, half-filled polygon hotspots in view, whose edges are drawn smoothed.
//
//   node bench/viewer/run.mjs [--turns 5] [--seconds 8] [--width 1280] [--height 720] [--hotspots] [--no-chromium] [--no-webkit]
import { buildTestPage, startServer } from '../../frontend/engine-test/harness.mjs'
import { runBrowsers, summary } from './browsers.mjs'
import { args, option } from './options.mjs'

const turns = Math.max(1, Number(option('turns', 5)))
const seconds = Number(option('seconds', 8))
const width = Number(option('width', 1280))
const height = Number(option('height', 720))
const hotspots = args.includes('--hotspots')
const PICTURE = '/img/grid.png?w=8192&h=4096'

const benchUrl = (origin, mode) =>
  `${origin}/index.html?bench=${mode}&seconds=${seconds}&picture=${encodeURIComponent(PICTURE)}${hotspots ? '&hotspots=1' : ''}`

const page = buildTestPage()
const server = await startServer(page.outDir)
try {
  const urls = { clear: benchUrl(server.origin, 'clear'), viewer: benchUrl(server.origin, 'viewer') }
  const { rows, load } = await runBrowsers(urls, { turns, width, height })
  const overlays = hotspots ? ' with polygon hotspots in view' : ''
  console.log(`\nfull-window ${width} x ${height}, 8192 x 4096 picture${overlays} turning 0.75 degrees per frame, ${seconds} s per run, ${turns} turns`)
  console.log(`${load}\n`)
  console.log('browser                            clear loop fps   viewer fps   viewer / clear   per turn')
  for (const [name, turnResults] of rows) {
    const r = summary(turnResults, 'viewer')
    const fmt = (v) => (typeof v === 'number' ? v.toFixed(1) : 'error: ' + r.error)
    const ratio = r.ratio === null ? '-' : r.ratio.toFixed(2)
    console.log(`${name.padEnd(35)}${fmt(r.reference).padStart(14)}${fmt(r.fps).padStart(13)}${ratio.padStart(17)}   ${r.spread}`)
  }
} finally {
  await server.close()
  page.dispose()
}
