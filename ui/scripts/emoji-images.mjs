// Builds the emoji pictures of the basic set ("emoji_<index>@2x.png", 64 x 64) from the Twemoji
// graphics of the npm package @twemoji/svg into public/emoji/, which the build copies to dist/emoji/
// where morvalen-server serves them. Runs before every build; pictures already made are kept.
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import path from 'node:path'

const ui = path.resolve(import.meta.dirname, '..')
const require = createRequire(import.meta.url)
const sourceDir = path.dirname(require.resolve('@twemoji/svg/package.json'))
const { images } = JSON.parse(readFileSync(path.join(ui, 'chat', 'shared', 'emoji-images.json'), 'utf8'))
const outDir = path.join(ui, 'public', 'emoji')
mkdirSync(outDir, { recursive: true })

let made = 0
images.forEach((codepoint, index) => {
  const out = path.join(outDir, `emoji_${index}@2x.png`)
  if (existsSync(out)) return
  const svg = path.join(sourceDir, `${codepoint}.svg`)
  if (!existsSync(svg)) throw new Error(`emoji picture ${codepoint}.svg is missing from @twemoji/svg`)
  try {
    execFileSync('rsvg-convert', ['-w', '64', '-h', '64', '-o', out, svg])
  } catch (err) {
    throw new Error(`rsvg-convert failed for ${svg} (install librsvg2-bin: scripts/deps.sh): ${err.message}`)
  }
  made++
})
writeFileSync(
  path.join(outDir, 'LICENSE.txt'),
  'Emoji graphics: Twemoji, Copyright 2019 Twitter, Inc. and other contributors (jdecked/twemoji),\n' +
    'licensed under CC-BY 4.0 (https://creativecommons.org/licenses/by/4.0/).\n' +
    'Taken from the npm package @twemoji/svg and converted to PNG.\n',
)
if (made) console.log(`emoji-images: made ${made} emoji pictures in public/emoji/`)
