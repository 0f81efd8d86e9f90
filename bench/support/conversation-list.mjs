// Times `conversation.list` (or another operation without arguments, e.g. `group.list`) over one
// direct chat connection, against a running morvalen-server.
// With a users file that does not exist yet, first registers two users and seeds the data the
// interface benchmark uses (user A in CONVERSATIONS - 1 groups of one message each, and a
// one-to-one conversation of MESSAGES messages from user B), then writes the users file.
// usage: node conversation-list.mjs <main port> <users.json> [runs] [operation]
import { createRequire } from 'node:module'
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import { randomUUID } from 'node:crypto'
import path from 'node:path'

const [port, usersFile, runsText, operation = 'conversation.list'] = process.argv.slice(2)
const runs = Number(runsText ?? 10)
const conversations = Number(process.env.BENCH_CONVERSATIONS ?? 5000)
const messages = Number(process.env.BENCH_MESSAGES ?? 20000)
const base = `http://127.0.0.1:${port}`
const uiRequire = createRequire(path.resolve(import.meta.dirname, '../../ui/package.json'))
const { WebSocket } = uiRequire('ws')

async function register(prefix) {
  const account = `${prefix}${Date.now().toString(36)}`.slice(0, 20)
  const response = await fetch(`${base}/v1/member/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ account, password: 'secret123' }),
  })
  const envelope = await response.json()
  if (!response.ok || envelope.success !== true) throw new Error(`register: ${JSON.stringify(envelope)}`)
  const data = { ...envelope.data, ...envelope }
  return { userID: String(data.userid), userSig: String(data.user_sig) }
}

async function connect(user) {
  const socket = new WebSocket(`${base.replace(/^http/, 'ws')}/chat`)
  await new Promise((resolve, reject) => {
    socket.once('open', resolve)
    socket.once('error', reject)
  })
  const pending = new Map()
  let next = 1
  socket.on('message', (raw) => {
    const parsed = JSON.parse(String(raw))
    for (const frame of Array.isArray(parsed) ? parsed : [parsed]) {
      const waiter = frame.id !== undefined ? pending.get(frame.id) : undefined
      if (!waiter) continue
      pending.delete(frame.id)
      if (frame.code === 0) waiter.resolve(frame.data)
      else waiter.reject(new Error(`${frame.code}: ${frame.message}`))
    }
  })
  const call = (op, data = {}) =>
    new Promise((resolve, reject) => {
      const id = next++
      pending.set(id, { resolve, reject })
      socket.send(JSON.stringify({ id, op, data }))
    })
  await call('login', { appID: 17416656, userID: user.userID, userSig: user.userSig, platform: `bench-${randomUUID().slice(0, 8)}` })
  return { call, close: () => socket.close() }
}

/** Runs `count` jobs with at most `width` in flight. */
async function inFlight(count, width, job) {
  let started = 0
  const worker = async () => {
    while (started < count) await job(started++)
  }
  await Promise.all(Array.from({ length: width }, worker))
}

const send = (client, to, conversationType, text) =>
  client.call('message.send', {
    message: { ID: randomUUID().replace(/-/g, ''), conversationType, to, type: 'text', payload: { text } },
  })

let users
if (existsSync(usersFile)) {
  users = JSON.parse(readFileSync(usersFile, 'utf8'))
} else {
  users = [await register('benchA'), await register('benchB')]
  const began = Date.now()
  const a = await connect(users[0])
  await inFlight(conversations - 1, 16, async (i) => {
    const { group } = await a.call('group.create', { name: `群 ${i}`, type: 'Work', memberList: [] })
    await send(a, group.groupID, 'GROUP', `hello ${i}`)
  })
  a.close()
  const b = await connect(users[1])
  await inFlight(messages, 32, (i) =>
    send(b, users[0].userID, 'C2C', `message ${i}: ${'lorem ipsum dolor sit amet '.repeat(1 + (i % 4))}`),
  )
  b.close()
  writeFileSync(usersFile, JSON.stringify(users))
  console.log(`seeded ${conversations} conversations and ${messages} messages in ${((Date.now() - began) / 1000).toFixed(0)} s`)
}

const client = await connect(users[0])
const times = []
let entries = 0
for (let i = 0; i < runs; i++) {
  const t0 = performance.now()
  const answer = await client.call(operation)
  times.push(performance.now() - t0)
  // The length of the answer's list, whatever its name.
  entries = Object.values(answer).find(Array.isArray)?.length ?? 0
}
client.close()
times.sort((x, y) => x - y)
const ms = (v) => v.toFixed(1)
console.log(
  `${operation}: ${entries} entries, ${runs} runs: median ${ms(times[Math.floor(runs / 2)])} ms, ` +
    `min ${ms(times[0])} ms, max ${ms(times[runs - 1])} ms`,
)
