// The cloud projects of the signed-in account: the pages list them and open
// one for viewing; each answer belongs to the page that asked.
import { backend, type Backend } from '../backend'

export const cloudProjects: Pick<Backend, 'listCloudProjects' | 'createProjectViewSession'> = backend
