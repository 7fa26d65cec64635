// Checks a real answer against the generated description of its type: every
// member the record declares is there (unless it may be left out) and of its
// kind, and no member is there that the record does not declare.
import { recordShapes, type RecordShape, type TypeDescription } from '../generated/commands'

type Members = Record<string, { type: TypeDescription; optional?: boolean }>

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function membersOf(shape: RecordShape, value: Record<string, unknown>, at: string, faults: string[]): Members | null {
  if ('fields' in shape) return shape.fields
  const tag = value[shape.tag]
  const alternative = typeof tag === 'string' ? shape.of[tag] : undefined
  if (!alternative) {
    faults.push(`${at}.${shape.tag}: ${JSON.stringify(tag)} names no alternative`)
    return null
  }
  const part = (type: TypeDescription) =>
    typeof type === 'object' && 'record' in type && 'fields' in recordShapes[type.record]
      ? (recordShapes[type.record] as { fields: Members }).fields
      : {}
  return { [shape.tag]: { type: 'string' }, ...part(shape.base), ...part(alternative) }
}

function recordFaults(name: string, value: unknown, at: string, faults: string[]) {
  const shape = recordShapes[name]
  if (!shape) return faults.push(`${at}: no record ${name} is described`)
  if (!isObject(value)) return faults.push(`${at}: ${JSON.stringify(value)} is not a ${name}`)
  const members = membersOf(shape, value, at, faults)
  if (!members) return
  for (const [key, member] of Object.entries(members)) {
    if (key in value) shapeFaults(value[key], member.type, `${at}.${key}`, faults)
    else if (!member.optional) faults.push(`${at}.${key}: missing`)
  }
  for (const key of Object.keys(value)) if (!(key in members)) faults.push(`${at}.${key}: not declared by ${name}`)
}

/** What in `value` does not fit `type`; empty when it fits. */
export function shapeFaults(value: unknown, type: TypeDescription, at = 'answer', faults: string[] = []): string[] {
  if (type === 'json') return faults
  if (typeof type === 'string') {
    if (typeof value !== type) faults.push(`${at}: ${JSON.stringify(value)} is not a ${type}`)
    return faults
  }
  if ('nullable' in type) {
    if (value !== null) shapeFaults(value, type.nullable, at, faults)
  } else if ('list' in type || 'tuple' in type) {
    if (!Array.isArray(value)) faults.push(`${at}: ${JSON.stringify(value)} is not a list`)
    else if ('list' in type) value.forEach((item, i) => shapeFaults(item, type.list, `${at}[${i}]`, faults))
    else if (value.length !== type.tuple.length) faults.push(`${at}: ${value.length} items, not ${type.tuple.length}`)
    else value.forEach((item, i) => shapeFaults(item, type.tuple[i], `${at}[${i}]`, faults))
  } else if ('map' in type) {
    if (!isObject(value)) faults.push(`${at}: ${JSON.stringify(value)} is not a map`)
    else for (const [key, item] of Object.entries(value)) shapeFaults(item, type.map, `${at}.${key}`, faults)
  } else if ('oneOf' in type) {
    if (typeof value !== 'string' || !type.oneOf.includes(value))
      faults.push(`${at}: ${JSON.stringify(value)} is none of ${type.oneOf.join(', ')}`)
  } else {
    recordFaults(type.record, value, at, faults)
  }
  return faults
}
