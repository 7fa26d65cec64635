// Command-line options of the viewer benchmarks: `--name value`.
export const args = process.argv.slice(2)
export const option = (name, fallback) => {
  const i = args.indexOf('--' + name)
  return i >= 0 ? args[i + 1] : fallback
}
