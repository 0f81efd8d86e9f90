// Custom data that the account service keeps on the chat service to link a user's identities. It
// arrives either as a list of key/value entries (in either letter case) or as a plain object.

type Entry = Record<string, unknown>

const asText = (value: unknown): string => (value === undefined || value === null ? '' : String(value))

/** The value of `key` in a list of entries; anything that is not a list gives the empty string. */
export function readCustomField(field: unknown, key: string): string {
  if (!Array.isArray(field)) return ''
  const entry = (field as Entry[]).find((e) => e && typeof e === 'object' && (e.key ?? e.Key) === key)
  return entry ? asText(entry.value ?? entry.Value) : ''
}

/** As `readCustomField`, and an object gives its property of that name. */
export function readCustomFieldAnyForm(field: unknown, key: string): string {
  if (Array.isArray(field)) return readCustomField(field, key)
  if (field && typeof field === 'object') return asText((field as Entry)[key])
  return ''
}
