// Registration and the three ways in, against a real morvalen-server serving the built interface.
import { mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { expect, test } from '@playwright/test'
import { startServer, type RunningServer } from './support/server'
import {
  agree,
  expectLoginPage,
  expectSignedInFrame,
  memberPost,
  openLogin,
  passwordLoginInUi,
  registerInUi,
  storedSession,
  uniqueAccount,
} from './login.helpers'

let server: RunningServer

test.beforeAll(async () => {
  // The code test sends two codes to one address within seconds (binding, then login).
  server = await startServer({ extraArgs: ['--code-send-interval', '0'] })
})
test.afterAll(async () => {
  await server?.stop()
})

test('registering shows the success box and lands signed in at /chat', async ({ page }) => {
  const account = uniqueAccount('reg')
  await openLogin(page, server)
  await registerInUi(page, account, 'secret123')
  const box = page.getByRole('dialog', { name: '注册成功' })
  await expect(box.getByTestId('registered-account')).toHaveText(account)
  await expect(box.getByTestId('registered-morvalen-id')).not.toBeEmpty()
  await box.getByRole('button', { name: '稍后绑定' }).click()
  await expectSignedInFrame(page)
  const record = await storedSession(page)
  expect(record).toMatchObject({ chatAppID: 17416656, identityType: 'real', realUserId: record?.userID })
  expect(String(record?.token ?? '')).not.toBe('')

  // a reload resumes the stored session without the login page
  await page.reload()
  await expectSignedInFrame(page)
})

test('password login by account, with a wrong password refused first', async ({ page }) => {
  const account = uniqueAccount('pw')
  await memberPost(server, '/v1/member/register', { account, password: 'secret123' })
  await openLogin(page, server)
  await passwordLoginInUi(page, account, 'wrong-password')
  await expect(page.locator('.login-form__error')).not.toBeEmpty()
  await expect(page).toHaveURL(/#\/$/)
  await page.getByPlaceholder('请输入密码').fill('secret123')
  await page.getByRole('button', { name: '登录', exact: true }).click()
  await expectSignedInFrame(page)
})

test('code login with the code from the mail outbox', async ({ page }) => {
  const account = uniqueAccount('code')
  const email = `${account}@example.test`
  // an account with a bound address, set up the way the profile screen does it
  const registered = await memberPost(server, '/v1/member/register', { account, password: 'secret123' })
  // a binding code is asked for that purpose, with the account's own session
  const sent = await memberPost(
    server,
    '/v1/api/send.sms.code',
    { email, language: 'zh', purpose: 'bind' },
    String(registered.token),
  )
  await memberPost(
    server,
    '/v1/member/email.bind',
    { user_id: registered.userid, email, code: server.latestCode(email), request_id: sent.request_id },
    String(registered.token),
  )

  await openLogin(page, server)
  await page.getByRole('tab', { name: '验证码登录' }).click()
  await page.getByPlaceholder('请输入邮箱地址').fill(email)
  await page.getByTestId('send-code').click()
  await expect(page.locator('.login-toast')).toContainText('验证码已发送，请查收邮箱')
  await expect(page.getByTestId('send-code')).toHaveText(/^\d+s$/)
  await expect.poll(() => server.outbox().filter((m) => m.to === email).length).toBe(2)
  await page.getByPlaceholder('请输入验证码').fill(server.latestCode(email))
  await agree(page)
  await page.getByRole('button', { name: '登录', exact: true }).click()
  await expectSignedInFrame(page)
  expect(await storedSession(page)).toMatchObject({ email })
  expect(await page.evaluate(() => sessionStorage.getItem('verification_request_id'))).toBeNull()
})

test('"/chat" without a session record lands on the login page', async ({ page }) => {
  await page.goto(`${server.mainUrl}/#/chat`)
  await expectLoginPage(page)
  // a record without its user signature is no session either
  await page.evaluate(() =>
    localStorage.setItem('morvalen_login_info', JSON.stringify({ chatAppID: 17416656, userID: 'someone' })),
  )
  await page.goto(`${server.mainUrl}/#/chat`)
  await expectLoginPage(page)
})

test('the line buttons probe the chosen line', async ({ page }) => {
  await openLogin(page, server)
  await page.getByRole('button', { name: '国内线路' }).click()
  await expect(page.locator('.login-toast')).toHaveText(/国内线路 已接通（(正常|已响应)）/)
  expect(await page.evaluate(() => localStorage.getItem('mv_api_route_id'))).toBe('cn')
  await page.getByRole('button', { name: '主线路' }).click()
  await expect(page.locator('.login-toast')).toHaveText(/主线路 已接通/)
})

test("the operator's agreement and privacy texts open from the form, without their scripts", async ({ page }) => {
  const documents = path.join(server.dataDir, 'documents')
  mkdirSync(documents, { recursive: true })
  const written = (title: string, body: string) =>
    `<!-- title: ${title} -->\n<p>${body}</p><img src="x" onerror="window.__ran = true"><script>window.__ran = true</script>`
  writeFileSync(path.join(documents, 'user-agreement.html'), written('服务条款 2026', '第一条 用户须知'))
  writeFileSync(path.join(documents, 'privacy-policy.html'), written('隐私说明 2026', '我们只保存聊天所需的数据'))
  await openLogin(page, server)

  for (const [link, title, body] of [
    ['《用户协议》', '服务条款 2026', '第一条 用户须知'],
    ['《隐私政策》', '隐私说明 2026', '我们只保存聊天所需的数据'],
  ] as const) {
    await page.getByRole('button', { name: link }).click()
    const dialog = page.getByRole('dialog', { name: title })
    await expect(dialog).toContainText(body)
    await dialog.getByRole('button', { name: '关闭' }).click()
    await expect(dialog).toHaveCount(0)
  }
  expect(await page.evaluate(() => (window as unknown as { __ran?: boolean }).__ran)).toBeUndefined()
})

test.describe('the form drawn from the start document', () => {
  /**
   * Holds the interface's entry file until `release` is called: the page shows only the start
   * document, whose load event waits for it (hence `domcontentloaded` below).
   */
  async function holdInterface(page: import('@playwright/test').Page) {
    const held: Array<import('@playwright/test').Route> = []
    let released = false
    await page.route(/\/assets\/index-[^/]*\.js$/, (route) => (released ? route.continue() : void held.push(route)))
    return async () => {
      released = true
      for (const route of held.splice(0)) await route.continue()
    }
  }

  test('looks like the live page and hands over what was typed and pressed before the interface ran', async ({ page }) => {
    const account = uniqueAccount('snap')
    await memberPost(server, '/v1/member/register', { account, password: 'secret123' })
    await page.setViewportSize({ width: 1200, height: 800 })
    const box = (selector: string) => page.locator(selector).first().boundingBox()

    const release = await holdInterface(page)
    await page.goto(`${server.mainUrl}/#/`, { waitUntil: 'domcontentloaded' })
    const snapshot = page.locator('.app-snapshot .login-form')
    await expect(snapshot).toBeVisible()
    await expect(page.locator('.app-boot')).toBeHidden()
    const before = await Promise.all(['.login-form__title', 'input[name="identifier"]', '.login-form__submit'].map(box))
    await page.locator('input[name="identifier"]').fill(account)
    await page.locator('input[name="password"]').fill('secret123')
    await agree(page)
    await page.getByRole('button', { name: '登录', exact: true }).click()
    // Nothing has code behind it yet: the press is noted, not sent as a page request.
    await expect(page).toHaveURL(`${server.mainUrl}/#/`)

    await release()
    await expectSignedInFrame(page)
    expect(page.url()).not.toContain('secret123')
    expect(await storedSession(page)).toMatchObject({ chatAppID: 17416656 })

    // The live page, once signed out, is where the markup had it.
    await page.evaluate(() => localStorage.clear())
    await page.goto(`${server.mainUrl}/#/`)
    await expect(page.locator('#app[data-v-app] .login-form')).toBeVisible()
    const after = await Promise.all(['.login-form__title', 'input[name="identifier"]', '.login-form__submit'].map(box))
    expect(after).toEqual(before)
  })

  test('is never shown to a signed-in user who opens the start address or reloads', async ({ page }) => {
    const account = uniqueAccount('resume')
    await memberPost(server, '/v1/member/register', { account, password: 'secret123' })
    await openLogin(page, server)
    await passwordLoginInUi(page, account, 'secret123')
    await expectSignedInFrame(page)
    // From here on, any login form that becomes visible is noted.
    await page.addInitScript(() => {
      const w = window as unknown as { __formSeen?: boolean }
      const check = () => {
        const form = document.querySelector<HTMLElement>('.login-form')
        if (form && form.getClientRects().length > 0) w.__formSeen = true
      }
      new MutationObserver(check).observe(document, { childList: true, subtree: true, attributes: true })
      const everyFrame = () => {
        check()
        requestAnimationFrame(everyFrame)
      }
      requestAnimationFrame(everyFrame)
    })
    for (const address of [`${server.mainUrl}/#/`, `${server.mainUrl}/`]) {
      const release = await holdInterface(page)
      await page.goto('about:blank') // a new document, not a move within the signed-in one
      await page.goto(address, { waitUntil: 'domcontentloaded' })
      await expect(page.locator('.app-boot')).toBeVisible()
      await release()
      await expectSignedInFrame(page)
      expect(await page.evaluate(() => (window as unknown as { __formSeen?: boolean }).__formSeen ?? false)).toBe(false)
    }
  })
})
