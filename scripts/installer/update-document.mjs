// Writes download.linux of the update document (RELEASE_VERSION, RELEASE_URL) into the file named
// by the first argument, keeping every other field of an existing document. NOTES_ZH / NOTES_EN,
// when not empty, replace the release notes.
import { existsSync, readFileSync, renameSync, writeFileSync } from 'node:fs'

const file = process.argv[2]
const { RELEASE_VERSION: version, RELEASE_URL: url, NOTES_ZH: zh = '', NOTES_EN: en = '' } = process.env
if (!file || !version || !url) {
  console.error('update-document: usage RELEASE_VERSION=… RELEASE_URL=… node update-document.mjs <appconfig.json>')
  process.exit(2)
}

let document = {}
if (existsSync(file)) {
  try {
    document = JSON.parse(readFileSync(file, 'utf8'))
  } catch (error) {
    console.error(`update-document: ${file} is not valid JSON (${error.message}); fix or remove it`)
    process.exit(1)
  }
  if (typeof document !== 'object' || document === null || Array.isArray(document)) {
    console.error(`update-document: ${file} does not hold a JSON object; fix or remove it`)
    process.exit(1)
  }
}
const download = typeof document.download === 'object' && document.download !== null ? document.download : {}
document.download = { ...download, linux: { version, url } }
if (zh || en) {
  // One notes field only: the interface reads update_notes only when updateNotes is absent.
  const previous = document.updateNotes ?? document.update_notes ?? {}
  delete document.update_notes
  document.updateNotes = { ...previous, ...(zh ? { zh } : {}), ...(en ? { en } : {}) }
}
// Written beside and renamed over, so a server never publishes half a document.
writeFileSync(`${file}.new`, `${JSON.stringify(document, null, 2)}\n`)
renameSync(`${file}.new`, file)
