import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { openBrowser, snap, startServer } from './support.mjs'

const cells = (page) => page.locator('[data-testid=text-cell]')
const contents = (page) => page.locator('[data-testid=text-cell] .content').allTextContents()

describe('shared text list', () => {
  let server
  let browser

  before(async () => {
    // QR codes are shown in this one
    server = await startServer({ files: { 'a.txt': 'x' }, args: ['--closeQrCode=false'] })
    browser = await openBrowser()
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url })
  })
  after(async () => {
    await browser?.close()
    await server?.stop()
  })

  test('a text sent in one page appears in another', async () => {
    const one = await browser.context.newPage()
    const two = await browser.context.newPage()
    await one.goto(server.url + '/static/#/text')
    await two.goto(server.url + '/')
    await two.getByText('剪贴板').waitFor()
    await one.waitForTimeout(300) // both sockets registered
    const input = one.getByPlaceholder('输入要共享的文字')
    await input.fill('hello from one')
    await input.press('Enter')
    await cells(one).filter({ hasText: 'hello from one' }).waitFor()
    assert.equal(await input.inputValue(), '')
    await cells(two).filter({ hasText: 'hello from one' }).waitFor()
    await snap(one, 'text-route')
    await one.close()
    await two.close()
  })

  test('copy, QR code, fold and delete', async () => {
    await server.api('/api/addText', { content: 'y'.repeat(300), icon: 'a3', name: 'exact' })
    await server.api('/api/addText', { content: 'x'.repeat(301), icon: '', name: '' })
    await server.api('/api/addText', { content: 'short one', icon: '', name: 'me' })
    const page = await browser.context.newPage()
    await page.goto(server.url + '/static/#/text')
    const short = cells(page).filter({ hasText: 'short one' })
    await short.waitFor()

    await short.hover()
    await short.getByRole('button', { name: '复制' }).click()
    await page.getByText('已复制到剪贴板').first().waitFor()
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'short one')

    await short.getByRole('button', { name: '二维码' }).click()
    const pop = page.locator('.n-popover', { has: page.locator('.n-switch') })
    await pop.waitFor()
    const toggle = pop.getByRole('switch')
    assert.equal(await toggle.getAttribute('aria-checked'), 'false') // a short text starts with the text itself
    await toggle.click()
    assert.equal(await toggle.getAttribute('aria-checked'), 'true')
    await snap(page, 'text-qr')
    await page.mouse.click(5, 5)

    const long = cells(page).filter({ hasText: 'xxxx' })
    assert.equal(await long.getByRole('button', { name: '全文' }).count(), 1)
    assert.match(await long.locator('.content').textContent(), /^x{300}\.\.\.$/)
    await long.getByRole('button', { name: '全文' }).click()
    assert.equal((await long.locator('.content').textContent()).length, 301)
    await long.getByRole('button', { name: '收起' }).waitFor()
    const exact = cells(page).filter({ hasText: 'yyyy' })
    assert.equal(await exact.getByRole('button', { name: '全文' }).count(), 0)
    await exact.getByText('(exact)').waitFor()
    assert.ok(await exact.locator('.n-avatar img').count(), 'the chosen avatar is shown')
    await short.getByText('1', { exact: true }).waitFor() // no avatar: the address's last number

    await short.hover()
    await short.getByRole('button', { name: '删除' }).click()
    await page.getByText('确定要删除该条吗？').waitFor()
    await page.locator('.n-popconfirm').getByRole('button', { name: '删除' }).click()
    await short.waitFor({ state: 'detached' })
    await page.close()
  })
})

describe('shared text list kept in the store', () => {
  let server
  let browser

  before(async () => {
    server = await startServer({ files: { 'a.txt': 'x' }, args: ['--clipPersist'], persist: true })
    for (let i = 1; i <= 25; i++) await server.api('/api/addText', { content: `text ${i}`, icon: '', name: '' })
    browser = await openBrowser()
  })
  after(async () => {
    await browser?.close()
    await server?.stop()
  })

  test('pages to older texts and counts new ones on the badge', async () => {
    const page = await browser.context.newPage()
    await page.goto(server.url + '/')
    await cells(page).filter({ hasText: 'text 25' }).waitFor()
    assert.equal(await cells(page).count(), 20)
    await page.getByRole('button', { name: '加载更多' }).click()
    await page.locator('[data-testid=text-cell] .content', { hasText: /^text 1$/ }).waitFor()
    const all = await contents(page)
    assert.deepEqual(all, Array.from({ length: 25 }, (_, i) => `text ${25 - i}`))
    assert.equal(await page.getByRole('button', { name: '加载更多' }).count(), 0)

    await server.api('/api/addText', { content: 'text 26', icon: '', name: '' })
    await page.locator('.n-badge-sup', { hasText: '1' }).waitFor()
    assert.equal(await cells(page).count(), 25, 'the paged list stays')
    await snap(page, 'text-badge')
    await page.locator('.copy-text .title').click()
    await cells(page).filter({ hasText: 'text 26' }).waitFor()
    assert.equal(await cells(page).count(), 20)
    assert.equal(await cells(page).first().locator('.n-tag').textContent(), '最新')
    await page.locator('.n-badge-sup').waitFor({ state: 'hidden' })
  })
})
