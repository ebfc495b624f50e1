import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { openBrowser, snap, startServer } from './support.mjs'

async function openSettings(page, url) {
  await page.goto(url + '/')
  await page.getByRole('button', { name: '设置', exact: true }).click()
  const drawer = page.locator('.n-drawer', { hasText: '管理' })
  await drawer.getByText('参数').waitFor()
  return drawer
}

function formItem(drawer, label) {
  return drawer.locator('.n-form-item', { has: drawer.page().locator('.n-form-item-label', { hasText: new RegExp(`^${label}$`) }) })
}

describe('settings', () => {
  let server
  let browser

  before(async () => {
    server = await startServer({ files: { 'a.txt': 'x' } })
    browser = await openBrowser()
  })
  after(async () => {
    await browser?.close()
    await server?.stop()
  })

  test('loads, saves a switch and reloads the page with it in force', async () => {
    const page = await browser.context.newPage()
    const drawer = await openSettings(page, server.url)
    await page.getByRole('button', { name: '上传' }).waitFor()
    assert.equal(await formItem(drawer, '端口').locator('input').inputValue(), new URL(server.url).port)
    await snap(page, 'settings')
    await drawer.locator('.n-tabs-tab', { hasText: '操作权限' }).click()
    await formItem(drawer, '关闭上传').locator('.n-switch').click()
    await Promise.all([page.waitForEvent('load'), drawer.getByRole('button', { name: '应用' }).click()])
    await page.locator('.table-name .name', { hasText: 'a.txt' }).waitFor()
    assert.equal(await page.getByRole('button', { name: '上传' }).count(), 0)
    assert.match(readFileSync(server.config, 'utf8'), /closeupload: true/i)
    await page.close()
  })

  test('the list editor drops blank items and a bad entry shows the server error', async () => {
    const page = await browser.context.newPage()
    const drawer = await openSettings(page, server.url)
    await drawer.locator('.n-tabs-tab', { hasText: '访问权限' }).click()
    const admin = formItem(drawer, '管理员IP')
    await admin.getByRole('button', { name: '编辑' }).click()
    const editor = page.locator('.n-modal', { hasText: '管理员IP' })
    for (let i = 0; i < 3; i++) await editor.getByRole('button', { name: '添加' }).click()
    const inputs = editor.getByPlaceholder('请输入管理员IP')
    await inputs.nth(0).fill('10.0.0.1')
    await inputs.nth(1).fill('   ')
    await inputs.nth(2).fill(' 10.0.0.2')
    await editor.getByRole('button', { name: '确认' }).click()
    assert.deepEqual(await admin.locator('.n-tag').allTextContents(), ['10.0.0.1', ' 10.0.0.2'])

    const black = formItem(drawer, '黑名单')
    await black.getByRole('button', { name: '编辑' }).click()
    const blackEditor = page.locator('.n-modal', { hasText: '黑名单IP' })
    await blackEditor.getByText('支持[x.x.x.x]-[x.x.x.x]，支持[x.x.x.x/24]').waitFor()
    await blackEditor.getByRole('button', { name: '添加' }).click()
    await blackEditor.getByPlaceholder('请输入黑名单IP').fill('bad')
    await blackEditor.getByRole('button', { name: '确认' }).click()
    await page.evaluate(() => (window.stillHere = true))
    await drawer.getByRole('button', { name: '应用' }).click()
    await page.locator('.n-message', { hasText: 'invalid IP: bad' }).waitFor()
    assert.equal(await page.evaluate(() => window.stillHere), true, 'a failed save does not reload')
    await page.close()
  })
})

describe('log panel', () => {
  let server
  let browser

  before(async () => {
    const files = {}
    for (let i = 1; i <= 60; i++) files[`d${String(i).padStart(2, '0')}`] = null
    server = await startServer({ files, args: ['--logPersist'], persist: true })
    for (let i = 1; i <= 60; i++)
      await server.api('/api/file-list', { name: `d${String(i).padStart(2, '0')}`, dir: server.root })
    browser = await openBrowser()
  })
  after(async () => {
    await browser?.close()
    await server?.stop()
  })

  test('lists actions and loads more without repeating an entry', async () => {
    const page = await browser.context.newPage()
    const drawer = await openSettings(page, server.url)
    await drawer.locator('.n-collapse-item__header', { hasText: '日志' }).click()
    const lines = drawer.locator('.log-line')
    await lines.nth(49).waitFor()
    assert.match(await lines.first().textContent(), /^【127\.0\.0\.1】\d{4}-\d\d-\d\d \d\d:\d\d:\d\d【访问文件夹】/)
    // The first page may still be settling (a refresh of the panel resets it); a user would
    // press again, and so does the test, once.
    const more = drawer.getByRole('button', { name: '加载更多' })
    const grown = () => page.waitForFunction(() => document.querySelectorAll('.log-line').length > 50, null, { timeout: 8000 })
    await more.click()
    await grown().catch(async () => {
      await more.click()
      await grown()
    })
    await page.waitForTimeout(200)
    const texts = await lines.allTextContents()
    const visits = texts.filter((t) => /【访问文件夹】.*d\d\d$/.test(t))
    assert.equal(visits.length, 60)
    assert.equal(new Set(texts).size, texts.length, 'no entry is shown twice')
    await snap(page, 'log-panel')
  })
})
