// The tone adjustments of an edit, on the sliders' scale: the program's own
// record and table of tone values, so a value added there reaches every slider.
import { TONE_SECTIONS, TONE_VALUES, type PhotoEditAdjustments } from '../../../model/types'

export { TONE_SECTIONS, TONE_VALUES }
export type ToneAdjustments = PhotoEditAdjustments
export type ToneKey = (typeof TONE_VALUES)[number]['key']
export type ToneSectionKey = (typeof TONE_SECTIONS)[number]['key']

// The table names exactly the record's fields (a type error otherwise).
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false
export const TONE_KEYS_MATCH_RECORD: Same<ToneKey, keyof ToneAdjustments> = true
